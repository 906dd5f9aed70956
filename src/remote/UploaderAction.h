#pragma once
// One snapshot's way to the cloud: the camera download on its own thread
// ("vi.snapshot.downloader") beside the token and storage lookups, then the
// upload, the attachment search and the download URL.

#include <future>
#include <memory>
#include <string>

#include "kestrin/cloud/RestClient.h"
#include "remote/CameraData.h"
#include "remote/ResponseLatch.h"

namespace qv_videointercom {

class WebUploaderService;

class UploaderAction {
 public:
  UploaderAction(WebUploaderService& service, CameraData camera);
  ~UploaderAction();
  UploaderAction(const UploaderAction&) = delete;
  UploaderAction& operator=(const UploaderAction&) = delete;

  // The download thread has ended when this returns.
  void Execute();
  const std::string& downloadUrl() const { return downloadUrl_; }
  const std::string& fileName() const { return fileName_; }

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
  std::string uploadUrl_;
  std::string recordId_;
  std::string attachmentId_;
  std::string downloadUrl_;
  std::promise<bool> downloadPromise_;
  ResponseLatch uploadUrlLatch_;
  ResponseLatch attachmentLatch_;
  ResponseLatch downloadUrlLatch_;
  std::unique_ptr<qv::restclient::storage::StoreClient> storeClient_;
  std::unique_ptr<qv::restclient::storage::ResourceSearchClient> searchClient_;
  std::unique_ptr<qv::restclient::storage::ResourceDownloadClient> downloadClient_;
  bool reauthenticated_ = false;
  std::string fileName_;
  std::string description_;
};

}  // namespace qv_videointercom
