#pragma once
// The host's asynchronous REST clients of the cloud's locator, account and
// storage services. Each call starts one request as a job of the pool for
// blocking work and returns 0 (or an error code when it cannot start: the
// pool refused it); the handler then runs exactly once, handed to the
// client's dispatch (or, without one, on the job's thread at its end), with
// the record, the error record, the HTTP status and an error code. A client
// that is destroyed cancels its request and waits for its job; the handler
// still runs, with operation_aborted. A handler that runs on the job's
// thread may start the client's next call or destroy it: the job touches
// the client no more once its handler is called.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "kestrin/Api.h"
#include "kestrin/JobPool.h"
#include "kestrin/cloud/CloudConfig.h"

namespace Json {
class Value;
}

namespace qv::restclient {

// What a failed call learned: a cloud error code and text when there was no
// usable answer, else the service's error record.
struct QV_API QVErrorResponse {
  int errorCode = 0;  // a cloud::CloudError
  std::string errorMessage;
  unsigned responseCode = 0;  // the HTTP status of an error answer
  int subCode = 0;
  std::string message;
  std::string details;
  bool IsError() const { return errorCode != 0 || responseCode != 0; }
};

// Where a client sends its requests; |secure| must be true (the cloud is
// reached over HTTPS only). |token| is presented as the bearer token.
struct QV_API Endpoint {
  std::string host;
  std::uint32_t port = 443;
  std::string path;
  bool secure = true;
  std::string token;
  std::string Url() const;
};

class QV_API RestClient {
 public:
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;
  virtual ~RestClient();

  // Hands a handler to the thread that runs it.
  using Dispatch = std::function<void(std::function<void()>)>;

  // True from the start of a call until its handler has been handed over.
  bool Busy() const { return busy_; }
  // A caller about to wait for the handler: runs the call on this thread
  // when no thread of the pool has taken it yet.
  void RunHereIfQueued();

 protected:
  using Completion = std::function<void(const Json::Value& record, const QVErrorResponse& error,
                                        unsigned status, const boost::system::error_code& ec)>;
  // |dispatch| empty: the handler runs on the job's thread.
  RestClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint);
  // |subPath| follows the endpoint's path; |body| is sent as JSON when not
  // null. Returns kCloudBusy while a call runs.
  int Start(const std::string& method, const std::string& subPath, const Json::Value* body,
            Completion completion, const std::string& bearer);
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  JobPool& pool_;
  const Dispatch dispatch_;
  const cloud::CloudConfig config_;
  const Endpoint endpoint_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
  std::mutex start_mutex_;  // Start holds it until job_ is set
  JobPool::Ticket job_;     // the last call's
};

namespace locator {
struct QV_API LocationResponse {
  std::string type;  // the service, or "PROXY": ask again at url
  std::string name;
  std::string url;
};
class QV_API LocationClient : public RestClient {
 public:
  using Handler = std::function<void(const LocationResponse&, const QVErrorResponse&, unsigned,
                                     const boost::system::error_code&)>;
  LocationClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint);
  int getLocation(const std::string& service, Handler handler);
};
}  // namespace locator

namespace account {
struct QV_API AccountResponse {
  std::string id;
  std::string storageServiceUrl;
};
class QV_API AccountClient : public RestClient {
 public:
  using Handler = std::function<void(const AccountResponse&, const QVErrorResponse&, unsigned,
                                     const boost::system::error_code&)>;
  AccountClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint);
  int getCurrent(Handler handler);
};
}  // namespace account

namespace storage {
struct QV_API StoreRequest {
  struct Attachment {
    std::string name;
    std::string fileName;
    std::string contentType;
  };
  std::vector<std::pair<std::string, std::string>> metadata;  // in order
  std::vector<Attachment> attachments;
  std::string ToJson() const;  // for the trace log
};
struct QV_API StoreResponse {
  std::string id;
  std::string uploadUrl;
};
struct QV_API SearchResponse {
  struct Item {
    std::string id;
    std::string name;
  };
  std::vector<Item> items;
};
struct QV_API DownloadResponse {
  std::string url;
};

class QV_API StoreClient : public RestClient {
 public:
  using Handler = std::function<void(const StoreResponse&, const QVErrorResponse&, unsigned,
                                     const boost::system::error_code&)>;
  StoreClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint);
  int store(const StoreRequest& request, Handler handler);
};

class QV_API ResourceSearchClient : public RestClient {
 public:
  using Handler = std::function<void(const SearchResponse&, const QVErrorResponse&, unsigned,
                                     const boost::system::error_code&)>;
  ResourceSearchClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint);
  // Resources of |type| that belong to the record |recordId|.
  int list(const std::string& type, const std::string& recordId, Handler handler);
};

class QV_API ResourceDownloadClient : public RestClient {
 public:
  using Handler = std::function<void(const DownloadResponse&, const QVErrorResponse&, unsigned,
                                     const boost::system::error_code&)>;
  ResourceDownloadClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint);
  int getDownloadURL(const std::string& attachmentId, const std::string& token, Handler handler);
};
}  // namespace storage

}  // namespace qv::restclient
