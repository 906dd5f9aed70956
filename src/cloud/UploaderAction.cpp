/*
 * Runs one snapshot upload for a door call. Execute names the file and starts
 * DownloadSnapshotImage on the service's job pool, and meanwhile gets a token, locates storage and
 * asks for an upload URL. After the download it uploads the JPEG with curl, looks up the stored
 * attachment and asks for its download URL. Each storage call goes through storage_step_, which
 * builds an Endpoint, starts a client and waits on that step's ResponseLatch, retrying once after
 * a 401. Client callbacks write the action's fields and then set the latch, and the destructor
 * resets the clients before the other members go.
 */
#include "cloud/UploaderAction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <curl/curl.h>

#include "cloud/WebUploaderService.h"
#include "kestrin/Log.h"
#include "kestrin/cloud/Url.h"

namespace qv_videointercom {
namespace {

using qv::restclient::Endpoint;
using qv::restclient::QVErrorResponse;
using Clock = qv::Clock;

std::string HostName() {
  char name[256] = {};
  // One byte is held back and the buffer starts zeroed, so the name stays terminated even if
  // gethostname truncates it; on failure the metadata gets an empty host name.
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// Local time as 2026-05-01T14:03:00+02:00.
std::string DateCreated(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char date[32] = {};
  char zone[8] = {};
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  std::string offset = zone;
  // strftime's %z gives, for example, "+0200"; inserting at index 3 makes "+02:00". Any other
  // length, such as an empty zone, is appended unchanged.
  if (offset.size() == 5) offset.insert(3, ":");
  return date + offset;
}

// State shared with the progress callback through CURLOPT_XFERINFODATA. lastLogged starts at the
// upload's start, so the first progress line appears about ten seconds in.
struct ProgressLog {
  CURL* curl = nullptr;
  const Clock* clock = nullptr;
  Clock::TimePoint lastLogged;
  const std::atomic<bool>* stop = nullptr;
};

// libcurl's transfer-info callback; returning non-zero makes curl abort the transfer with an
// error, which is how raising stop_ ends an upload under way.
int quorvane_web_uploader_service_progress_callback(void* context, curl_off_t, curl_off_t,
                                                    curl_off_t uploadTotal, curl_off_t uploadNow) {
  auto* progress = static_cast<ProgressLog*>(context);
  if (progress->stop->load()) return 1;  // the service is going away
  // A zero total means curl does not know the upload size yet, so there is nothing to report.
  if (uploadTotal == 0) return 0;
  const auto now = progress->clock->Now();
  // Limits the log to one line per ten seconds. For example, callbacks 3 s and 9 s after the last
  // line log nothing, while one at 10 s logs and moves the mark.
  if (now - progress->lastLogged < std::chrono::seconds(10)) return 0;
  progress->lastLogged = now;
  double seconds = 0;
  curl_off_t speed = 0;
  curl_easy_getinfo(progress->curl, CURLINFO_TOTAL_TIME, &seconds);
  curl_easy_getinfo(progress->curl, CURLINFO_SPEED_UPLOAD_T, &speed);
  char line[160];
  std::snprintf(line, sizeof line,
                "Uploading attachment... %lld of %lld bytes. %.2f seconds elapsed. %.2f bytes/sec.",
                static_cast<long long>(uploadNow), static_cast<long long>(uploadTotal), seconds,
                static_cast<double>(speed));
  LOG4CPLUS_INFO(Log(), "WebUploaderService::UploadAttachment " << line);
  return 0;
}

// Takes and drops the upload's response body; returning the full size tells curl every byte was
// consumed, since a shorter count would fail the transfer.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// A URL from the storage service that goes to curl (the upload) or into the
// call's SIP header (the download): checked first, and why it is refused
// logged.
bool UsableUrl(const char* step, const std::string& url) {
  // An empty reason means the URL passed the https/http check.
  const std::string why = qv::restclient::account::CheckServiceUrl(url, {"https", "http"});
  if (why.empty()) return true;
  LOG4CPLUS_ERROR(Log(), "WebUploaderService::"
                             << step << " The URL from the Storage service cannot be used: " << why << ".");
  return false;
}

// Deleters for unique_ptr, so every early return in UploadAttachment still closes the file and
// frees the curl handle and header list.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

UploaderAction::UploaderAction(WebUploaderService& service, CameraData camera)
    : service_(service), camera_(std::move(camera)) {}

UploaderAction::~UploaderAction() {
  // A client let go cancels its call and waits for its job, whose handler
  // touches this object: before anything else goes.
  store_client_.reset();
  search_client_.reset();
  download_client_.reset();
}

void UploaderAction::Execute() {
  // A fresh name for each action, so each one downloads to and uploads from its own snapshot file.
  file_name_ = NewSnapshotFileName();
  const qv::JobPool::Ticket downloader = service_.pool_().Submit([this] { DownloadSnapshotImage(); });
  // A null ticket means the pool refused the job; nothing has started, so returning leaves nothing
  // to cancel or wait for.
  if (!downloader) {
    LOG4CPLUS_ERROR(Log(),
                    "WebUploaderService::Execute Unable to start the downloader thread: the pool for "
                    "blocking work is full");
    return;
  }
  // Ended on every way out: taken off the queue when not begun, else waited for.
  struct Ender {
    // A reference to downloader, which is declared before ender and is therefore destroyed after
    // ender's destructor has used it.
    const qv::JobPool::Ticket& job;
    ~Ender() {
      if (!job->Cancel()) job->Wait();
    }
  } ender{downloader};

  // These run while the download proceeds; if any of them fails, the return runs Ender, which
  // cancels the download or waits for it.
  if (!service_.AcquireAuthToken() || !service_.LocateStorageService() || !GetStorageUploadURL()) return;
  downloader->Wait();  // run here when no thread has taken it
  // Read only after Wait has returned, once the download job has set it.
  if (!downloaded_) {
    LOG4CPLUS_TRACE(Log(), "WebUploaderService::Execute download_future.get is false");
    return;
  }
  LOG4CPLUS_TRACE(Log(), "WebUploaderService::Execute download_future.get is true");
  // Each step needs the previous one's result: upload_url_ for the upload, record_id_ for the
  // attachment search, and attachment_id_ for the download URL.
  if (UploadAttachment() && GetStorageAttachment()) GetStorageDownloadURL();
}

void UploaderAction::DownloadSnapshotImage() {
  const auto started = service_.clock_().Now();
  LOG4CPLUS_DEBUG(Log(),
                  "WebUploaderService::DownloadSnapshotImage Downloading snapshot image from doorstation at "
                      << RedactSecrets(camera_.imageUri));
  // The same path that UploadAttachment opens later, since both derive it from file_name_ through
  // snapshot_path_.
  const std::string path = service_.snapshot_path_(file_name_);
  LOG4CPLUS_DEBUG(Log(), "WebUploaderService::DownloadSnapshotImage Saving image to: " << path);
  std::string error;
  bool ok = false;
  // A failure is a result like any other: Execute reads it.
  try {
    // stop_ lets the service's shutdown cut the transfer short; as declared, DownloadSnapshot then
    // returns false and removes any partial file.
    ok = DownloadSnapshot(camera_, path, service_.settings_.camera, service_.stop_, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (ok) {
    LOG4CPLUS_DEBUG(Log(),
                    "WebUploaderService::DownloadSnapshotImage Completed local snapshot image download");
  } else {
    LOG4CPLUS_WARN(Log(), "WebUploaderService::DownloadSnapshotImage Snapshot download failed: " << error);
  }
  LOG4CPLUS_TRACE(
      Log(), "download_snapshot_image " << service_.micros_since_(started) << " microseconds to complete");
  // Set last, after the logging; Execute reads it only after this job has ended.
  downloaded_ = ok;
}

// Maps a storage reply to a latch result. A 200 without error is success, and the first 401
// expires the token and asks for a retry. A later 401, any other error or any other status is
// failure. reauthenticated_ belongs to the action, so a 401 in GetStorageUploadURL and another in
// GetStorageDownloadURL give kRetry and then kFailure.
int UploaderAction::storage_result_(const QVErrorResponse& error, unsigned status, const char* what401,
                                    const char* failure) {
  if (!error.IsError() && status == 200) return ResponseLatch::kSuccess;
  if (error.responseCode == 401 && !reauthenticated_) {
    reauthenticated_ = true;
    service_.expire_token_();
    LOG4CPLUS_WARN(Log(), "WebUploaderService:: Received error code " << 401 << what401);
    return ResponseLatch::kRetry;
  }
  if (error.IsError()) {
    LOG4CPLUS_ERROR(Log(), "WebUploaderService::" << failure << " Error code: " << error.errorCode
                                                  << " Error message: " << error.errorMessage
                                                  << " Response code: " << error.responseCode << " Sub-code: "
                                                  << error.subCode << " Message: " << error.message
                                                  << " Details: " << error.details);
  } else {
    LOG4CPLUS_ERROR(Log(), "WebUploaderService::" << failure << " HTTP status: " << status);
  }
  return ResponseLatch::kFailure;
}

template <typename Start>
bool UploaderAction::storage_step_(const char* name, const char* startError, ResponseLatch& latch,
                                   Start start) {
  const auto started = service_.clock_().Now();
  // At most two attempts. The second runs only after kRetry, with a token acquired anew because
  // storage_result_ expired the old one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && !service_.AcquireAuthToken()) return false;
    Endpoint endpoint;
    // The endpoint is rebuilt on each attempt so that it carries the current token.
    if (!SplitEndpoint(service_.storage_url_(), service_.token_text_(), endpoint)) {
      LOG4CPLUS_ERROR(Log(), "WebUploaderService::" << name << " Unable to parse URL to Storage service.");
      return false;
    }
    // Reset before the request starts, so a result left from the earlier attempt is not read as
    // this one's.
    latch.Reset();
    const int code = start(endpoint);
    if (code != 0) {
      LOG4CPLUS_WARN(Log(), "WebUploaderService::" << name << startError << code
                                                   << " Error message: the request could not start");
      return false;
    }
    if (active_) active_->RunHereIfQueued();  // no thread of the pool may be free for it
    const int result = latch.Wait(service_.stop_);
    if (result == ResponseLatch::kSuccess) {
      LOG4CPLUS_TRACE(Log(),
                      name << " took " << service_.micros_since_(started) << " microseconds to complete");
      return true;
    }
    // Any result other than kSuccess or kRetry ends the step with false.
    if (result != ResponseLatch::kRetry) return false;
  }
  // Reached when the second attempt also comes back with kRetry.
  return false;
}

bool UploaderAction::GetStorageUploadURL() {
  qv::restclient::storage::StoreRequest request;
  // datecreated takes service_.now_() as seconds since the epoch and formats it as local time with
  // its offset through DateCreated.
  request.metadata = {{"_hostname", HostName()},
                      {"_mac", service_.settings_.macAddress},
                      {"_commonname", service_.settings_.commonName},
                      {"datecreated", DateCreated(static_cast<std::time_t>(service_.now_()))},
                      {"description", description_},
                      {"buildnumber", service_.settings_.buildNumber}};
  // The attachment is announced under the snapshot's file name and as image/jpeg before any bytes
  // are uploaded.
  request.attachments = {{"attachment", file_name_, "image/jpeg"}};
  LOG4CPLUS_TRACE(Log(), "WebUploaderService::GetStorageUploadURL StoreRequest: " << request.ToJson());
  return storage_step_(
      "GetStorageUploadURL", " Unable to get upload URL. Error code: ", upload_url_latch_,
      [&](const Endpoint& endpoint) {
        store_client_.reset();  // the last call's job ends first
        store_client_ = std::make_unique<qv::restclient::storage::StoreClient>(
            service_.pool_(), nullptr, service_.settings_.cloud, endpoint);
        // active_ points at the newest client, so storage_step_ can run that client's queued job
        // on this thread.
        active_ = store_client_.get();
        // The callback sets the latch only after writing upload_url_ and record_id_, so the waiter
        // reads them complete.
        return store_client_->store(request, [this](const qv::restclient::storage::StoreResponse& response,
                                                    const QVErrorResponse& error, unsigned status,
                                                    const boost::system::error_code&) {
          int result = storage_result_(
              error, status, " while trying to get URL to upload attachment. Trying to re-authenticate.",
              "GetStorageUploadURL Unable to get upload URL.");
          // A 200 reply with an unusable URL counts as a failure, not a retry, and upload_url_ and
          // record_id_ are left unset.
          if (result == ResponseLatch::kSuccess && !UsableUrl("GetStorageUploadURL", response.uploadUrl)) {
            result = ResponseLatch::kFailure;
          } else if (result == ResponseLatch::kSuccess) {
            upload_url_ = response.uploadUrl;
            record_id_ = response.id;
            LOG4CPLUS_DEBUG(
                Log(), "WebUploaderService::GetStorageUploadURL Upload URL: " << RedactSecrets(upload_url_));
          }
          upload_url_latch_.Set(result);
        });
      });
}

bool UploaderAction::GetStorageAttachment() {
  return storage_step_(
      "GetStorageAttachment",
      " Unable to get attachment from Storage service. Error code: ", attachment_latch_,
      [&](const Endpoint& endpoint) {
        search_client_.reset();  // the last call's job ends first
        search_client_ = std::make_unique<qv::restclient::storage::ResourceSearchClient>(
            service_.pool_(), nullptr, service_.settings_.cloud, endpoint);
        active_ = search_client_.get();
        return search_client_->list(
            "attachment", record_id_,
            [this](const qv::restclient::storage::SearchResponse& response, const QVErrorResponse& error,
                   unsigned status, const boost::system::error_code&) {
              int result = storage_result_(
                  error, status,
                  " while trying to get attachment from Storage service. Trying to re-authenticate.",
                  "GetStorageAttachment Unable to get attachment from Storage service.");
              if (result == ResponseLatch::kSuccess) {
                LOG4CPLUS_DEBUG(Log(),
                                "WebUploaderService::GetStorageAttachment Got attachment from Storage "
                                "service. Number of items: "
                                    << response.items.size());
                // A successful search with no items is a failure; with several items the first
                // one's id is used.
                if (response.items.empty()) {
                  LOG4CPLUS_ERROR(Log(),
                                  "WebUploaderService::GetStorageAttachment Unable to get attachment from "
                                  "Storage service. The web service call succeeded, but the search "
                                  "results were empty.");
                  result = ResponseLatch::kFailure;
                } else {
                  if (response.items.size() > 1) {
                    LOG4CPLUS_WARN(Log(),
                                   "WebUploaderService::GetStorageAttachment Search contains more than "
                                   "one result. Using the first one.");
                  }
                  attachment_id_ = response.items.front().id;
                }
              }
              attachment_latch_.Set(result);
            });
      });
}

bool UploaderAction::GetStorageDownloadURL() {
  return storage_step_(
      "GetStorageDownloadURL", " Unable to get download URL. Error code: ", download_url_latch_,
      [&](const Endpoint& endpoint) {
        download_client_.reset();  // the last call's job ends first
        download_client_ = std::make_unique<qv::restclient::storage::ResourceDownloadClient>(
            service_.pool_(), nullptr, service_.settings_.cloud, endpoint);
        active_ = download_client_.get();
        return download_client_->getDownloadURL(
            attachment_id_, endpoint.token,
            [this](const qv::restclient::storage::DownloadResponse& response, const QVErrorResponse& error,
                   unsigned status, const boost::system::error_code&) {
              int result = storage_result_(error, status,
                                           " while trying to get download URL. Trying to re-authenticate.",
                                           "GetStorageDownloadURL Unable to get download URL.");
              if (result == ResponseLatch::kSuccess && !UsableUrl("GetStorageDownloadURL", response.url))
                result = ResponseLatch::kFailure;
              if (result == ResponseLatch::kSuccess) {
                // Kept only after the URL has passed UsableUrl, because this value goes into the
                // call's SIP header.
                download_url_ = response.url;
                LOG4CPLUS_DEBUG(Log(), "WebUploaderService::GetStorageDownloadURL Download URL: "
                                           << RedactSecrets(download_url_));
              }
              download_url_latch_.Set(result);
            });
      });
}

bool UploaderAction::UploadAttachment() {
  const auto started = service_.clock_().Now();
  const std::string path = service_.snapshot_path_(file_name_);
  // Opened for binary reading; curl's default read function reads the request body from this FILE
  // through CURLOPT_READDATA.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    const int error = errno;
    LOG4CPLUS_ERROR(Log(), "WebUploaderService::UploadAttachment Error uploading file "
                               << path << ": fopen() failed: " << std::strerror(error) << " (" << error
                               << ")");
    return false;
  }
  // fstat runs on the already opened file, so the size given to curl and to the time-out is that
  // of the file actually sent.
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) != 0) {
    const int error = errno;
    LOG4CPLUS_ERROR(Log(), "WebUploaderService::UploadAttachment Error uploading file "
                               << path << ": fstat() failed: " << std::strerror(error) << " (" << error
                               << ")");
    return false;
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    LOG4CPLUS_ERROR(Log(), "WebUploaderService::UploadAttachment Could not init curl.");
    return false;
  }
  CURL* handle = curl.get();
  ProgressLog progress{handle, &service_.clock_(), service_.clock_().Now(), &service_.stop_};
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: image/jpeg"));
  const std::string userAgent = qv::cloud::UserAgent();
  curl_easy_setopt(handle, CURLOPT_URL, upload_url_.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
  // Only http and https are allowed, matching what UsableUrl accepted for upload_url_.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  // curl calls this function only because CURLOPT_NOPROGRESS is set to 0 below.
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &quorvane_web_uploader_service_progress_callback);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // Keeps curl from using signals for its time-outs, which matters because this runs on a thread
  // other than the main one.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_READDATA, file.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  // The overall limit comes from the file size through UploadTimeoutSeconds; connecting has its
  // own 10-second limit above.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT,
                   WebUploaderService::UploadTimeoutSeconds(static_cast<std::uint64_t>(info.st_size)));
  // TLS stays verified and at the library's minimum version.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const qv::cloud::CloudConfig& cloud = service_.settings_.cloud;
  // The client certificate, key and CA are set only for an https URL; when no key file is
  // configured, the certificate file is passed as the key.
  if (upload_url_.rfind("https://", 0) == 0) {
    const std::string key = cloud.clientKeyFile.empty() ? cloud.clientCertFile : cloud.clientKeyFile;
    if (!cloud.clientCertFile.empty())
      curl_easy_setopt(handle, CURLOPT_SSLCERT, cloud.clientCertFile.c_str());
    if (!key.empty()) curl_easy_setopt(handle, CURLOPT_SSLKEY, key.c_str());
    if (!cloud.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, cloud.caFile.c_str());
  }
  // Blocks this thread until the upload finishes, fails, times out or is aborted by the progress
  // callback on stop_.
  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    LOG4CPLUS_ERROR(
        Log(), "WebUploaderService::UploadAttachment Upload failed. Error: " << curl_easy_strerror(code));
    return false;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // Only 200 counts as success; any other code, 201 or 204 included, fails the upload.
  if (status != 200) {
    LOG4CPLUS_ERROR(Log(), "WebUploaderService::UploadAttachment Upload failed. Response code: " << status);
    return false;
  }
  curl_off_t speed = 0;
  double seconds = 0;
  curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD_T, &speed);
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &seconds);
  char line[200];
  std::snprintf(line, sizeof line, "Upload of %s succeeded. Speed: %.3f bytes/sec over %.3f seconds.",
                file_name_.c_str(), static_cast<double>(speed), seconds);
  LOG4CPLUS_INFO(Log(), "WebUploaderService::UploadAttachment " << line);
  LOG4CPLUS_TRACE(Log(),
                  "UploadAttachment took " << service_.micros_since_(started) << " microseconds to complete");
  return true;
}

}  // namespace qv_videointercom
