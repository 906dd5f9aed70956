#pragma once
// The host's asynchronous REST clients of the cloud's locator, account and
// storage services. Each call starts one request on a thread of the client
// and returns 0 (or an error code when it cannot start); the handler then
// runs exactly once on the I/O service with the record, the error record,
// the HTTP status and an error code. A client that is destroyed cancels its
// request and waits for its thread; the handler still runs, with
// operation_aborted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "kestrin/Api.h"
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

  // True from the start of a call until its handler has been posted.
  bool Busy() const { return busy_; }

 protected:
  using Completion = std::function<void(const Json::Value& record, const QVErrorResponse& error,
                                        unsigned status, const boost::system::error_code& ec)>;
  RestClient(boost::asio::io_context& io, cloud::CloudConfig config, Endpoint endpoint);
  // |subPath| follows the endpoint's path; |body| is sent as JSON when not
  // null. Returns kCloudBusy while a call runs.
  int Start(const std::string& method, const std::string& subPath, const Json::Value* body,
            Completion completion, const std::string& bearer);
  const Endpoint& endpoint() const { return endpoint_; }

 private:
  boost::asio::io_context& io_;
  const cloud::CloudConfig config_;
  const Endpoint endpoint_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
  std::thread worker_;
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
  LocationClient(boost::asio::io_context& io, cloud::CloudConfig config, Endpoint endpoint);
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
  AccountClient(boost::asio::io_context& io, cloud::CloudConfig config, Endpoint endpoint);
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
  StoreClient(boost::asio::io_context& io, cloud::CloudConfig config, Endpoint endpoint);
  int store(const StoreRequest& request, Handler handler);
};

class QV_API ResourceSearchClient : public RestClient {
 public:
  using Handler = std::function<void(const SearchResponse&, const QVErrorResponse&, unsigned,
                                     const boost::system::error_code&)>;
  ResourceSearchClient(boost::asio::io_context& io, cloud::CloudConfig config, Endpoint endpoint);
  // Resources of |type| that belong to the record |recordId|.
  int list(const std::string& type, const std::string& recordId, Handler handler);
};

class QV_API ResourceDownloadClient : public RestClient {
 public:
  using Handler = std::function<void(const DownloadResponse&, const QVErrorResponse&, unsigned,
                                     const boost::system::error_code&)>;
  ResourceDownloadClient(boost::asio::io_context& io, cloud::CloudConfig config, Endpoint endpoint);
  int getDownloadURL(const std::string& attachmentId, const std::string& token, Handler handler);
};
}  // namespace storage

}  // namespace qv::restclient
