#pragma once
// One snapshot's way to the cloud: the camera download as a job of the pool
// for blocking work beside the token and storage lookups, then the upload,
// the attachment search and the download URL.

#include <memory>
#include <string>

#include "cloud/CameraData.h"
#include "cloud/ResponseLatch.h"
#include "kestrin/JobPool.h"
#include "kestrin/cloud/RestClient.h"

namespace qv_videointercom {

class WebUploaderService;

class UploaderAction {
 public:
  UploaderAction(WebUploaderService& service, CameraData camera);
  ~UploaderAction();
  UploaderAction(const UploaderAction&) = delete;
  UploaderAction& operator=(const UploaderAction&) = delete;

  // The download job has ended when this returns.
  void Execute();
  const std::string& DownloadUrl() const { return download_url_; }
  const std::string& FileName() const { return file_name_; }

 private:
  void DownloadSnapshotImage();
  bool GetStorageUploadURL();
  bool UploadAttachment();
  bool GetStorageAttachment();
  bool GetStorageDownloadURL();

  // Runs one storage call up to twice (a 401 renews the token once).
  // |start| makes the client and starts the call on |endpoint|; 0 when
  // started, else an error code with the text in |error|.
  template <typename Start>
  bool storage_step_(const char* name, const char* startError, ResponseLatch& latch, Start start);
  // The shared rule of the storage handlers; true on success.
  int storage_result_(const qv::restclient::QVErrorResponse& error, unsigned status, const char* what401,
                      const char* failure);

  WebUploaderService& service_;
  const CameraData camera_;
  std::string upload_url_;
  std::string record_id_;
  std::string attachment_id_;
  std::string download_url_;
  bool downloaded_ = false;  // written by the download job
  ResponseLatch upload_url_latch_;
  ResponseLatch attachment_latch_;
  ResponseLatch download_url_latch_;
  std::unique_ptr<qv::restclient::storage::StoreClient> store_client_;
  std::unique_ptr<qv::restclient::storage::ResourceSearchClient> search_client_;
  std::unique_ptr<qv::restclient::storage::ResourceDownloadClient> download_client_;
  qv::restclient::RestClient* active_ = nullptr;  // the client of the step under way
  bool reauthenticated_ = false;
  std::string file_name_;
  std::string description_;
};

}  // namespace qv_videointercom
