/*
 * Runs REST calls to one cloud endpoint on a job pool, one at a time per client. Start builds the
 * request and submits a job that calls Perform with the client's cancel flag. ReadOutcome folds
 * the answer into a JSON record, an error record and an error_code, and the job passes them to the
 * completion on the pool thread or through dispatch_. Each typed client below wraps Start with one
 * path and turns the record into its response, calling its handler on failure too, with empty
 * fields.
 */
#include "kestrin/cloud/RestClient.h"

#include <mutex>
#include <system_error>

#include <curl/curl.h>
#include <json/value.h>
#include <boost/asio/error.hpp>

#include "kestrin/cloud/CloudHttp.h"

namespace qv::restclient {
namespace {

// Percent-encodes one path or query part: "a b/c" becomes "a%20b%2Fc". A failed encoding gives an
// empty string.
std::string Escape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

// Missing or non-string fields read as empty, so a handler called after a failure gets empty
// fields and no exception.
std::string Text(const Json::Value& record, const char* name) {
  const Json::Value& value = record[name];
  return value.isString() ? value.asString() : std::string();
}

void ReadOutcome(const cloud::HttpAnswer& answer, Json::Value& record, QVErrorResponse& error,
                 boost::system::error_code& ec) {
  // A cancel maps to operation_aborted and any other transport failure to io_error, so callers can
  // tell the two apart.
  if (answer.error == cloud::kCloudCancelled) {
    ec = boost::asio::error::operation_aborted;
  } else if (answer.error != 0) {
    ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
  }
  if (answer.error != 0) {
    error.errorCode = answer.error;
    error.errorMessage = answer.message;
    return;
  }
  Json::Value body;
  const bool parsed = cloud::ParseObject(answer.body, body);
  // A non-200 status leaves ec clear and record null. The error goes in responseCode and, when the
  // body is an object, in sub_code, message and details; sub_code is 0 when it is absent or not an
  // integer.
  if (answer.status != 200) {
    error.responseCode = static_cast<unsigned>(answer.status);
    if (parsed) {
      error.subCode = body["sub_code"].isInt() ? body["sub_code"].asInt() : 0;
      error.message = Text(body, "message");
      error.details = Text(body, "details");
    }
  } else if (!parsed) {
    error.errorCode = cloud::kCloudBadAnswer;
    error.errorMessage = "Malformed answer.";
  } else {
    record = std::move(body);
  }
}

}  // namespace

// A host containing ':' is taken as an IPv6 literal and bracketed, and the port is always written
// out, even when it is the scheme's default.
std::string Endpoint::Url() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return std::string(secure ? "https://" : "http://") + (ipv6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port) + path;
}

RestClient::RestClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint)
    : pool_(pool),
      dispatch_(std::move(dispatch)),
      config_(std::move(config)),
      endpoint_(std::move(endpoint)) {}

// cancel_ is set first so that a transfer under way aborts through Perform's progress check and a
// job not yet started skips Perform, letting Wait return promptly.
RestClient::~RestClient() {
  cancel_ = true;
  // A call not yet taken runs here, cancelled at once; from its own handler
  // there is nothing left to wait for.
  if (job_ && !job_->RunningHere()) job_->Wait();
}

void RestClient::RunHereIfQueued() {
  if (job_) job_->RunHereIfQueued();
}

int RestClient::Start(const std::string& method, const std::string& subPath, const Json::Value* body,
                      Completion completion, const std::string& bearer) {
  // A second Start before the first call has reached its handler returns kCloudBusy, and its
  // completion is never called.
  if (busy_.exchange(true)) return cloud::kCloudBusy;
  // The last call's, which has handed its handler over (or runs it here).
  if (job_ && !job_->RunningHere()) job_->Wait();
  cloud::HttpRequest request;
  request.method = method;
  request.url = endpoint_.Url() + subPath;
  if (body) request.body = cloud::WriteCompact(*body);
  request.bearer = bearer;
  // Held until job_ is set: a handler may let go of the client at once.
  std::lock_guard<std::mutex> starting(start_mutex_);
  // The job captures this, which is why the destructor waits for it. request and completion are
  // moved in, so the caller's strings need not outlive Start.
  job_ = pool_.Submit([this, request = std::move(request), completion = std::move(completion)] {
    Json::Value record;
    QVErrorResponse error;
    boost::system::error_code ec;
    unsigned status = 0;
    // The handler runs whatever happens here: its caller waits for it.
    try {
      cloud::HttpAnswer answer;
      if (cancel_) {
        answer.error = cloud::kCloudCancelled;  // let go before the pool took the call
        answer.message = "Request cancelled.";
      } else {
        answer = cloud::Perform(config_, request, &cancel_);
      }
      status = static_cast<unsigned>(answer.status);
      ReadOutcome(answer, record, error, ec);
    } catch (const std::exception& e) {
      record = Json::Value();
      error = QVErrorResponse{};
      error.errorCode = cloud::kCloudBadAnswer;
      error.errorMessage = e.what();
      ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
    // busy_ is cleared before the handler so the handler may start the next call. The empty lock
    // that follows waits until Start has stored job_, so a handler that destroys the client finds
    // job_ set.
    busy_ = false;
    { std::lock_guard<std::mutex> started(start_mutex_); }
    // Without a dispatcher the completion runs on the pool thread; otherwise the results are moved
    // into the dispatched function.
    if (!dispatch_) {
      completion(record, error, status, ec);
      return;
    }
    dispatch_([completion, record = std::move(record), error = std::move(error), status, ec] {
      completion(record, error, status, ec);
    });
  });
  // Submit gave no job, so there is nothing to clear busy_ later; it is released here for the next
  // Start.
  if (!job_) {
    busy_ = false;
    return cloud::kCloudTransport;
  }
  return 0;
}

namespace locator {
LocationClient::LocationClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint)
    : RestClient(pool, std::move(dispatch), std::move(config), std::move(endpoint)) {}

// The service name is escaped into the path, and the endpoint's own token is the bearer.
int LocationClient::getLocation(const std::string& service, Handler handler) {
  return Start(
      "GET", "/v1/services/" + Escape(service), nullptr,
      [handler = std::move(handler)](const Json::Value& record, const QVErrorResponse& error, unsigned status,
                                     const boost::system::error_code& ec) {
        handler(LocationResponse{Text(record, "type"), Text(record, "name"), Text(record, "url")}, error,
                status, ec);
      },
      endpoint().token);
}
}  // namespace locator

namespace account {
AccountClient::AccountClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint)
    : RestClient(pool, std::move(dispatch), std::move(config), std::move(endpoint)) {}

int AccountClient::getCurrent(Handler handler) {
  return Start(
      "GET", "/accounts/current", nullptr,
      [handler = std::move(handler)](const Json::Value& record, const QVErrorResponse& error, unsigned status,
                                     const boost::system::error_code& ec) {
        handler(AccountResponse{Text(record, "id"), Text(record, "storage_url")}, error, status, ec);
      },
      endpoint().token);
}
}  // namespace account

namespace storage {
namespace {
// Builds {"metadata":{...},"attachments":[...]}, each attachment with name, file_name and
// content_type. Empty metadata and attachments still appear, as {} and [].
Json::Value ToValue(const StoreRequest& request) {
  Json::Value value(Json::objectValue);
  Json::Value& metadata = value["metadata"] = Json::Value(Json::objectValue);
  for (const auto& [key, text] : request.metadata) metadata[key] = text;
  Json::Value& attachments = value["attachments"] = Json::Value(Json::arrayValue);
  for (const auto& attachment : request.attachments) {
    Json::Value item;
    item["name"] = attachment.name;
    item["file_name"] = attachment.fileName;
    item["content_type"] = attachment.contentType;
    attachments.append(item);
  }
  return value;
}
}  // namespace

std::string StoreRequest::ToJson() const {
  return cloud::WriteCompact(ToValue(*this));
}

StoreClient::StoreClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config, Endpoint endpoint)
    : RestClient(pool, std::move(dispatch), std::move(config), std::move(endpoint)) {}

int StoreClient::store(const StoreRequest& request, Handler handler) {
  // body is a local, but Start serializes it before returning and keeps no pointer to it.
  const Json::Value body = ToValue(request);
  return Start(
      "POST", "/v1/records", &body,
      [handler = std::move(handler)](const Json::Value& record, const QVErrorResponse& error, unsigned status,
                                     const boost::system::error_code& ec) {
        handler(StoreResponse{Text(record, "id"), Text(record, "upload_url")}, error, status, ec);
      },
      endpoint().token);
}

ResourceSearchClient::ResourceSearchClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config,
                                           Endpoint endpoint)
    : RestClient(pool, std::move(dispatch), std::move(config), std::move(endpoint)) {}

int ResourceSearchClient::list(const std::string& type, const std::string& recordId, Handler handler) {
  return Start(
      "GET", "/v1/resources/" + Escape(type) + "?record=" + Escape(recordId), nullptr,
      [handler = std::move(handler)](const Json::Value& record, const QVErrorResponse& error, unsigned status,
                                     const boost::system::error_code& ec) {
        SearchResponse response;
        // A missing "items" gives an empty list, and elements that are not objects are skipped.
        for (const auto& item : record["items"]) {
          if (item.isObject()) response.items.push_back({Text(item, "id"), Text(item, "name")});
        }
        handler(response, error, status, ec);
      },
      endpoint().token);
}

ResourceDownloadClient::ResourceDownloadClient(JobPool& pool, Dispatch dispatch, cloud::CloudConfig config,
                                               Endpoint endpoint)
    : RestClient(pool, std::move(dispatch), std::move(config), std::move(endpoint)) {}

int ResourceDownloadClient::getDownloadURL(const std::string& attachmentId, const std::string& token,
                                           Handler handler) {
  // Unlike the other clients, the bearer is the token the caller passes, not the endpoint's.
  return Start(
      "GET", "/v1/resources/attachment/" + Escape(attachmentId) + "/download", nullptr,
      [handler = std::move(handler)](const Json::Value& record, const QVErrorResponse& error, unsigned status,
                                     const boost::system::error_code& ec) {
        handler(DownloadResponse{Text(record, "url")}, error, status, ec);
      },
      token);
}
}  // namespace storage

}  // namespace qv::restclient
