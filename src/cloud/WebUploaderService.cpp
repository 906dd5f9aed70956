/*
 * Uploads door-call snapshots through UploaderAction and keeps the auth token and the account and
 * storage service URLs that the action needs. acquire_token_ fetches the token one caller at a
 * time with a back-off after failures; locate_storage_ gets a token, asks the locator service for
 * the account service (following proxy answers), then asks the account service for the storage
 * URL. Each REST answer arrives in a handle method, which records the outcome under mutex_ and
 * sets a ResponseLatch that the asking thread waits on. client_mutex_ guards the client objects,
 * locate_mutex_ keeps lookups one at a time. When warm-up is on, a pool job fetches everything at
 * start and host timers rerun warm_step_ to renew before expiry; Stop wakes all waits and ends
 * warm-up.
 */
#include "cloud/WebUploaderService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cloud/UploaderAction.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"
#include "kestrin/cloud/AuthenticationServiceClient.h"
#include "kestrin/cloud/OAuthHelper.h"
#include "kestrin/cloud/Url.h"

namespace qv_videointercom {
namespace {

using qv::restclient::Endpoint;
using qv::restclient::QVErrorResponse;
// A fourth proxy answer in one lookup fails the PROXY test and is reported as an unexpected
// answer.
constexpr int kMaxProxyHops = 3;

qv::Clock& RealClock() {
  static qv::Clock clock;
  return clock;
}

// The pool may still be null with no running host; the constructor reports that and Send then
// returns nothing.
WebUploaderSettings WithPool(WebUploaderSettings settings) {
  if (!settings.pool && qv::Kestrin::Instance()) settings.pool = &qv::Kestrin::Instance()->GetJobPool();
  return settings;
}

// The full error record is logged when there is one, else only the HTTP status.
void LogErrorRecord(const char* what, const QVErrorResponse& error, unsigned status) {
  if (error.IsError()) {
    LOG4CPLUS_ERROR(Log(), "WebUploaderService::" << what << " Error code: " << error.errorCode
                                                  << " Error message: " << error.errorMessage
                                                  << " Response code: " << error.responseCode << " Sub-code: "
                                                  << error.subCode << " Message: " << error.message
                                                  << " Details: " << error.details);
  } else {
    LOG4CPLUS_ERROR(Log(), "WebUploaderService::" << what << " HTTP status: " << status);
  }
}

}  // namespace

// Only https URLs accepted by CheckServiceUrl are split; a URL whose split yields port 0 is
// refused as well.
bool SplitEndpoint(const std::string& url, const std::string& token, Endpoint& endpoint) {
  if (const std::string why = qv::restclient::account::CheckServiceUrl(url, {"https"}); !why.empty()) {
    LOG4CPLUS_WARN(Log(), "WebUploaderService::SplitEndpoint The service URL cannot be used: " << why << ".");
    return false;
  }
  std::string scheme;
  qv::restclient::account::split_URL(url, endpoint.host, endpoint.port, endpoint.secure, scheme,
                                     endpoint.path);
  endpoint.token = token;
  return endpoint.port != 0;
}

WebUploaderSettings WebUploaderSettings::FromHost(qv::Kestrin& host, qv::ID::Device device) {
  WebUploaderSettings settings;
  const qv::ConfigManager& config = host.GetConfigManager();
  settings.cloud = qv::cloud::CloudConfig::FromSettings(config);
  settings.buildNumber = qv::version::get_build_version();
  if (qv::XmlNode::Ptr controller = host.GetControllerDocument()) {
    settings.macAddress = controller->GetChildData("mac");
  }
  settings.commonName = host.GetCommonName();
  settings.snapshotDir = config.Get("snapshot_dir");
  settings.camera.caFile = settings.cloud.caFile;
  settings.clock = &host.GetClock();
  settings.pool = &host.GetJobPool();
  // host is captured by reference in both lambdas, so the host must outlive the service and any
  // cancel function it hands out.
  settings.schedule = [&host, device](qv::Clock::Duration after, std::function<void()> work) {
    const qv::ID::Timer timer = host.AddQueueTimer(device, after, std::move(work));
    return std::function<void()>([&host, timer] { host.KillTimer(timer); });
  };
  return settings;
}

// Shared with the timer callbacks through a shared_ptr, so a callback that fires late still finds
// the stopped flag.
struct WebUploaderService::WarmUp {
  std::mutex mutex;
  bool stopped = false;
  std::function<void()> cancel_timer;  // of the timer armed, if any
  qv::JobPool::Ticket step;            // the step submitted last
};

WebUploaderService::WebUploaderService(WebUploaderSettings settings)
    : settings_(WithPool(std::move(settings))) {
  std::error_code error;
  // create_directories returns true only when it made a directory, so an existing directory keeps
  // its mode.
  if (std::filesystem::create_directories(settings_.snapshotDir, error)) {
    ::chmod(settings_.snapshotDir.c_str(), 0700);
  }
  // Said once here rather than at every door call that goes without one.
  if (!std::filesystem::is_directory(settings_.snapshotDir, error)) {
    LOG4CPLUS_ERROR(Log(), "snapshots cannot be stored: snapshot_dir "
                               << settings_.snapshotDir << " is not a directory and cannot be made ("
                               << (error ? error.message() : "not a directory")
                               << "); door calls carry no snapshot");
  } else if (::access(settings_.snapshotDir.c_str(), W_OK | X_OK) != 0) {
    LOG4CPLUS_ERROR(Log(), "snapshots cannot be stored: snapshot_dir "
                               << settings_.snapshotDir << " cannot be written (" << std::strerror(errno)
                               << "); door calls carry no snapshot");
  }
  // Done before any Send can write a snapshot.
  RemoveStaleSnapshots(settings_.snapshotDir);
  if (!settings_.pool) {
    LOG4CPLUS_ERROR(Log(), "WebUploaderService: no pool for blocking work; door calls carry no snapshot");
  } else if (settings_.warmUp && settings_.cloud.Enabled() && !settings_.schedule) {
    LOG4CPLUS_ERROR(Log(),
                    "WebUploaderService: no timers; the token and locations are fetched by each snapshot");
  } else if (settings_.warmUp && settings_.cloud.Enabled()) {
    // The lock is taken because submit_warm_step_locked_ expects warm_->mutex held.
    warm_ = std::make_shared<WarmUp>();
    std::lock_guard<std::mutex> lock(warm_->mutex);
    submit_warm_step_locked_(true);
  }
}

WebUploaderService::~WebUploaderService() {
  // Warm-up ends before the clients go, so no warm step is left using them.
  Stop();
  std::lock_guard<std::mutex> lock(client_mutex_);
  locator_client_.reset();
  account_client_.reset();
}

void WebUploaderService::Stop() {
  // Raised before the wakes, so each woken wait sees it and returns.
  stop_ = true;
  locator_latch_.Wake();
  account_latch_.Wake();
  clock_().Wake();
  stop_warm_up_();
}

// The timer cancel and the step wait run outside warm_->mutex, which the timer callback also
// takes.
void WebUploaderService::stop_warm_up_() {
  if (!warm_) return;
  std::function<void()> cancel;
  qv::JobPool::Ticket step;
  {
    std::lock_guard<std::mutex> lock(warm_->mutex);
    warm_->stopped = true;
    cancel = std::move(warm_->cancel_timer);
    step = std::move(warm_->step);
  }
  if (cancel) cancel();
  // A step under way ends early: every wait of it watches stop_.
  if (step && !step->Cancel()) step->Wait();
}

qv::Clock& WebUploaderService::clock_() const {
  return settings_.clock ? *settings_.clock : RealClock();
}

std::int64_t WebUploaderService::now_() const {
  return static_cast<std::int64_t>(clock_().WallNow());
}

std::string WebUploaderService::token_text_() const {
  qv::AuthToken::Ptr token = qv::OAuthHelper::Instance().GetAuthToken(qv::OAuthHelper::NOTIFICATION_APP_KEY);
  return token ? token->GetId() : std::string();
}

std::string WebUploaderService::storage_url_() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return storage_service_url_;
}

// E.g. snaps and a.jpg give snaps/a.jpg; an empty directory yields the bare file name.
std::string WebUploaderService::snapshot_path_(const std::string& fileName) const {
  std::string dir = settings_.snapshotDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + fileName;
}

long long WebUploaderService::micros_since_(qv::Clock::TimePoint started) const {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock_().Now() - started).count();
}

// E.g. 2500000 bytes give 3 megabytes and 10 + 200 * 3 = 610 s; 0 bytes give 210 s; longer results
// are capped at kMaxUploadTimeout.
long WebUploaderService::UploadTimeoutSeconds(std::uint64_t size) {
  const std::uint64_t megabytes = size / 1000000 + 1;
  const std::uint64_t timeout = 10 + 200 * megabytes;
  LOG4CPLUS_DEBUG(Log(), "WebUploaderService::UploadAttachment Upload timeout is 10 + 200 * "
                             << megabytes << " = " << timeout << " seconds.");
  if (timeout > static_cast<std::uint64_t>(kMaxUploadTimeout)) {
    LOG4CPLUS_DEBUG(Log(), "WebUploaderService::UploadAttachment Upload timeout is too long, setting it to "
                               << kMaxUploadTimeout << " seconds (23 hours)");
    return kMaxUploadTimeout;
  }
  return static_cast<long>(timeout);
}

// Returns an empty URL when the cloud is off, there is no pool or the upload fails.
std::string WebUploaderService::Send(const CameraData& camera) {
  if (!settings_.cloud.Enabled()) {
    qv::cloud::NoteCloudIdle();
    return std::string();
  }
  if (!settings_.pool) return std::string();  // said at construction
  const auto started = clock_().Now();
  UploaderAction action(*this, camera);
  action.Execute();
  LOG4CPLUS_TRACE(Log(), "WebUploaderService::Send Uploader service took " << micros_since_(started)
                                                                           << " microseconds to complete");
  // The snapshot file is removed whether or not the upload worked, once the action has named one.
  if (!action.FileName().empty()) {
    std::error_code ignored;
    std::filesystem::remove(snapshot_path_(action.FileName()), ignored);
  }
  return action.DownloadUrl();
}

bool WebUploaderService::AcquireAuthToken() {
  return acquire_token_(false);
}

bool WebUploaderService::token_valid_() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_() < token_expiry_;
}

// With renew false a still valid token is kept; with renew true a new one is always asked for,
// subject to the failure back-off.
bool WebUploaderService::acquire_token_(bool renew) {
  if (!settings_.cloud.Enabled()) {
    qv::cloud::NoteCloudIdle();
    return false;
  }
  const auto started = clock_().Now();
  // A valid token is taken even while another is being fetched.
  if (!renew && token_valid_()) return true;
  // One authentication at a time: a caller that waited takes its token.
  std::lock_guard<std::mutex> authenticating(auth_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = now_();
    if (!renew && now < token_expiry_) return true;
    // Only a failed attempt holds back the next one: a token refused with 401
    // right after it was issued must still be renewed once.
    if (last_auth_error_ != 0 && now - last_auth_attempt_ < kAuthBackoff) {
      const std::int64_t elapsed = now - last_auth_attempt_;
      LOG4CPLUS_ERROR(Log(),
                      "WebUploaderService::AcquireAuthToken Not attempting to acquire auth token for "
                      "snapshot image upload. Last attempt was "
                          << elapsed << " seconds ago. We won't try again for at least "
                          << (kAuthBackoff - elapsed) << " seconds.");
      return false;
    }
    // Recorded before the call, so the back-off counts from the start of a failed attempt.
    last_auth_attempt_ = now;
  }
  std::string error;
  qv::AuthenticationServiceClient client(settings_.cloud, &stop_);
  const int code = client.AuthenticateController(qv::OAuthHelper::NOTIFICATION_APP_KEY, error);
  const qv::AuthToken::Ptr token =
      code == 0 ? qv::OAuthHelper::Instance().GetAuthToken(qv::OAuthHelper::NOTIFICATION_APP_KEY) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // 0 only when the call succeeded and gave a token; a missing token counts as kCloudNoToken, so
  // it also triggers the back-off.
  last_auth_error_ = code != 0 ? code : token ? 0 : qv::cloud::kCloudNoToken;
  if (code != 0) {
    LOG4CPLUS_ERROR(Log(),
                    "WebUploaderService::AcquireAuthToken Unable to acquire auth token for snapshot "
                    "image upload. Error code: "
                        << code << " " << error);
    return false;
  }
  if (!token) {
    LOG4CPLUS_ERROR(Log(),
                    "WebUploaderService::AcquireAuthToken Unable to acquire auth token for snapshot "
                    "image upload. The call succeeded, but we didn't get an auth token.");
    return false;
  }
  LOG4CPLUS_INFO(Log(),
                 "WebUploaderService::AcquireAuthToken Acquired new auth token for snapshot image upload.");
  LOG4CPLUS_TRACE(Log(), "AcquireAuthToken took " << micros_since_(started) << " microseconds to complete");
  // Failures leave token_expiry_ unchanged, so a token zeroed by a 401 stays invalid until a new
  // one is got.
  token_expiry_ = token->GetExpiry() - kTokenMargin;
  return true;
}

void WebUploaderService::LocateAccountService() {
  std::lock_guard<std::mutex> locating(locate_mutex_);
  locate_account_locked_();
}

// Caller holds locate_mutex_; the lookup is skipped while account_retry_after_ lies ahead, keeping
// the last account URL.
void WebUploaderService::locate_account_locked_() {
  const auto started = clock_().Now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t now = now_();
    if (now < account_retry_after_) {
      LOG4CPLUS_DEBUG(Log(),
                      "WebUploaderService::LocateAccountService Not attempting to get URL to Account "
                      "service. We won't try again for at least "
                          << (account_retry_after_ - now) << " seconds.");
      return;
    }
  }
  std::string locatorUrl = settings_.cloud.locatorUrl;
  // Only the last occurrence of soap in the locator URL is replaced by rest.
  if (const auto soap = locatorUrl.rfind("soap"); soap != std::string::npos)
    locatorUrl.replace(soap, 4, "rest");
  // A second attempt is made only when the handler answered Retry after a 401; it zeroed
  // token_expiry_, so AcquireAuthToken fetches a new token unless the back-off holds it.
  for (int attempt = 0; attempt < 2 && !stop_; ++attempt) {
    // Reset per attempt, so each attempt may follow kMaxProxyHops proxies.
    proxy_hops_ = 0;
    std::string url = locatorUrl;
    int result = ResponseLatch::kFollow;
    // A proxy's answer sends the same question elsewhere, a few hops at most.
    while (result == ResponseLatch::kFollow) {
      locator_latch_.Reset();
      LocateAccountService(url);
      result = locator_latch_.Wait(stop_);
      if (result == ResponseLatch::kFollow) url = proxy_url_;
    }
    if (result != ResponseLatch::kRetry) break;
    LOG4CPLUS_WARN(Log(), "WebUploaderService::LocateAccountService Fail_Retry");
    AcquireAuthToken();
  }
  {
    // Waits for the last call's job, and so for its handler.
    std::lock_guard<std::mutex> lock(client_mutex_);
    locator_client_.reset();
  }
  LOG4CPLUS_TRACE(Log(),
                  "LocateAccountService took " << micros_since_(started) << " microseconds to complete");
}

// Every early return sets the latch, so the Wait in locate_account_locked_ always gets an answer.
void WebUploaderService::LocateAccountService(const std::string& locatorUrl) {
  Endpoint endpoint;
  // token_text_ is empty when no token is held, and the call then goes out with an empty token.
  if (!SplitEndpoint(locatorUrl, token_text_(), endpoint)) {
    LOG4CPLUS_ERROR(Log(),
                    "WebUploaderService::LocateAccountService Unable to parse URL to Locator service.");
    locator_latch_.Set(ResponseLatch::kFailure);
    return;
  }
  LOG4CPLUS_DEBUG(Log(),
                  "WebUploaderService::LocateAccountService Getting endpoint URL to Account service "
                  "from Locator service at "
                      << locatorUrl);
  if (!settings_.pool) {
    locator_latch_.Set(ResponseLatch::kFailure);
    return;
  }
  std::lock_guard<std::mutex> lock(client_mutex_);
  // The client before is let go first: its job has ended.
  locator_client_.reset();
  locator_client_ =
      std::make_unique<qv::restclient::locator::LocationClient>(pool_(), nullptr, settings_.cloud, endpoint);
  const int code = locator_client_->getLocation(
      "ACCOUNT", [this](const qv::restclient::locator::LocationResponse& response,
                        const QVErrorResponse& error, unsigned status, const boost::system::error_code&) {
        handleLocationResponse(response, error, status);
      });
  if (code == 0) {
    // Waited for next: taken here when the pool has no thread for it.
    locator_client_->RunHereIfQueued();
  } else {
    LOG4CPLUS_WARN(Log(),
                   "WebUploaderService::LocateAccountService Unable to locate Account service endpoint. "
                   "Error code: "
                       << code << " Error message: the request could not start");
    locator_latch_.Set(ResponseLatch::kFailure);
  }
}

// Runs on the client's job; every branch sets the latch exactly once, with mutex_ released first.
void WebUploaderService::handleLocationResponse(const qv::restclient::locator::LocationResponse& response,
                                                const QVErrorResponse& error, unsigned status) {
  if (stop_) {
    locator_latch_.Set(ResponseLatch::kFailure);
    return;
  }
  if (error.responseCode == 401) {
    LOG4CPLUS_WARN(Log(), "WebUploaderService::handleLocationResponse Received error code "
                              << 401
                              << " while trying to locate service endpoint. Trying to re-authenticate.");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Zeroing the expiry makes the next acquire_token_ fetch a token even though the last one
      // looked valid.
      token_expiry_ = 0;
    }
    locator_latch_.Set(ResponseLatch::kRetry);
    return;
  }
  if (error.IsError() || status != 200) {
    LogErrorRecord("handleLocationResponse Unable to locate endpoint for Account service.", error, status);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Failed lookups are not tried again until kLocateBackoff seconds have passed.
      account_retry_after_ = now_() + kLocateBackoff;
    }
    locator_latch_.Set(ResponseLatch::kFailure);
    return;
  }
  if (response.type == "PROXY" && ++proxy_hops_ <= kMaxProxyHops) {
    // Asked again by the waiter: a handler never replaces its own client.
    proxy_url_ = response.url;
    locator_latch_.Set(ResponseLatch::kFollow);
    return;
  }
  if (response.type == "ACCOUNT" && !response.url.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The REST path is appended here, so the stored URL is used as is by locate_storage_.
    account_service_url_ = response.url + "/v1/rest";
    LOG4CPLUS_INFO(Log(), "WebUploaderService::handleLocationResponse URL of Account service (REST): "
                              << account_service_url_);
    // token_expiry_ lies kTokenMargin before the token's end, so the account URL is kept until
    // that end; with no token expiry, the next lookup runs at once.
    account_retry_after_ = token_expiry_ != 0 ? token_expiry_ + kTokenMargin : now_();
    locator_latch_.Set(ResponseLatch::kSuccess);
    return;
  }
  LOG4CPLUS_ERROR(Log(), "WebUploaderService::handleLocationResponse Unexpected answer of type \""
                             << response.type << "\" from the Locator service.");
  locator_latch_.Set(ResponseLatch::kFailure);
}

bool WebUploaderService::LocateStorageService() {
  return locate_storage_(false);
}

// A cached URL counts while a renewal is running, so snapshots keep using it meanwhile.
bool WebUploaderService::storage_cached_() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !storage_service_url_.empty() && (relocating_ || now_() < storage_retry_after_);
}

// renew forces both lookups again: it marks relocating_ and clears the account back-off.
bool WebUploaderService::locate_storage_(bool renew) {
  const auto started = clock_().Now();
  // While the services are looked up again, calls keep the last locations.
  if (!renew && storage_cached_()) {
    LOG4CPLUS_TRACE(Log(),
                    "LocateStorageService took " << micros_since_(started) << " microseconds to complete");
    return true;
  }
  std::lock_guard<std::mutex> locating(locate_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset per lookup, so the account handler allows one 401 retry each time.
    reauthenticated_ = false;
    const std::int64_t now = now_();
    if (renew) {
      relocating_ = true;
      account_retry_after_ = 0;
    } else if (now < storage_retry_after_) {
      if (!storage_service_url_.empty()) {
        LOG4CPLUS_TRACE(
            Log(), "LocateStorageService took " << micros_since_(started) << " microseconds to complete");
        return true;
      }
      LOG4CPLUS_WARN(Log(),
                     "WebUploaderService::LocateStorageService Not attempting to get URL to Storage "
                     "service. We won't try again for at least "
                         << (storage_retry_after_ - now) << " seconds.");
      return false;
    }
  }
  bool located = false;
  // The second attempt runs only after the account handler answered Retry for a 401.
  for (int attempt = 0; attempt < 2 && !stop_ && settings_.pool; ++attempt) {
    if (!AcquireAuthToken()) {
      LOG4CPLUS_WARN(Log(), "WebUploaderService::LocateStorageService Unable to acquire auth token.");
      break;
    }
    locate_account_locked_();
    std::string accountUrl;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      accountUrl = account_service_url_;
      if (accountUrl.empty()) {
        LOG4CPLUS_WARN(Log(), "WebUploaderService::LocateStorageService - Try again later ");
        // Holds later callers off for kLocateBackoff seconds; storage_cached_ stays false while
        // the URL is empty.
        storage_retry_after_ = now_() + kLocateBackoff;
        break;
      }
    }
    Endpoint endpoint;
    if (!SplitEndpoint(accountUrl, token_text_(), endpoint)) {
      std::lock_guard<std::mutex> lock(mutex_);
      storage_retry_after_ = now_() + kLocateBackoff;
      LOG4CPLUS_WARN(Log(),
                     "WebUploaderService::LocateStorageService Unable to parse URL to Account service.");
      break;
    }
    account_latch_.Reset();
    int code = 0;
    {
      std::lock_guard<std::mutex> lock(client_mutex_);
      account_client_.reset();
      account_client_ = std::make_unique<qv::restclient::account::AccountClient>(pool_(), nullptr,
                                                                                 settings_.cloud, endpoint);
      code = account_client_->getCurrent(
          [this](const qv::restclient::account::AccountResponse& response, const QVErrorResponse& error,
                 unsigned status,
                 const boost::system::error_code&) { handleAccountResponse(response, error, status); });
      // Run under client_mutex_, so the client cannot be reset while its call starts.
      if (code == 0) account_client_->RunHereIfQueued();
    }
    if (code != 0) {
      LOG4CPLUS_WARN(Log(), "WebUploaderService::LocateStorageService Unable to get account ID. Error code: "
                                << code << " Error message: the request could not start");
      break;
    }
    // Returns once the handler sets the latch or Stop wakes it.
    const int result = account_latch_.Wait(stop_);
    if (result == ResponseLatch::kSuccess) {
      located = true;
      break;
    }
    if (result != ResponseLatch::kRetry) break;
  }
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    account_client_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared on every outcome, so storage_cached_ falls back to the retry time.
    relocating_ = false;
  }
  if (located) {
    LOG4CPLUS_TRACE(Log(),
                    "LocateStorageService took " << micros_since_(started) << " microseconds to complete");
  }
  return located;
}

void WebUploaderService::handleAccountResponse(const qv::restclient::account::AccountResponse& response,
                                               const QVErrorResponse& error, unsigned status) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!error.IsError() && status == 200 && !response.storageServiceUrl.empty()) {
    storage_service_url_ = response.storageServiceUrl;
    LOG4CPLUS_DEBUG(
        Log(), "WebUploaderService::handleAccountResponse URL to Storage service: " << storage_service_url_);
    // The storage URL is kept until the token is due for renewal, and then looked up again.
    storage_retry_after_ = token_expiry_;
    lock.unlock();
    account_latch_.Set(ResponseLatch::kSuccess);
    return;
  }
  // Only the first 401 of a lookup asks for a new token; a second one falls through to the failure
  // back-off.
  if (error.responseCode == 401 && !reauthenticated_) {
    reauthenticated_ = true;
    LOG4CPLUS_WARN(Log(), "WebUploaderService::handleAccountResponse Received error code "
                              << 401
                              << " while trying to get current account from Account service. Trying to "
                                 "re-authenticate.");
    token_expiry_ = 0;
    lock.unlock();
    account_latch_.Set(ResponseLatch::kRetry);
    return;
  }
  LogErrorRecord("handleAccountResponse Unable to get current account from Account service.", error, status);
  storage_retry_after_ = now_() + kLocateBackoff;
  lock.unlock();
  account_latch_.Set(ResponseLatch::kFailure);
}

void WebUploaderService::RefreshServices() {
  const auto started = clock_().Now();
  if (AcquireAuthToken()) LocateStorageService();
  LOG4CPLUS_TRACE(Log(), "Initialize took " << micros_since_(started) << " microseconds to complete");
}

// After a failure, the next try is kLocateBackoff after the attempt; a token zeroed by a 401 waits
// kAuthBackoff; otherwise renewal comes kRenewMargin before the token's real end, but never sooner
// than kAuthBackoff after the last attempt.
std::int64_t WebUploaderService::renewal_due_() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (last_auth_error_ != 0) return last_auth_attempt_ + kLocateBackoff;
  if (token_expiry_ == 0) return last_auth_attempt_ + kAuthBackoff;  // refused: a snapshot renews it
  return std::max(token_expiry_ + kTokenMargin - kRenewMargin, last_auth_attempt_ + kAuthBackoff);
}

// Under warm_->mutex, not stopped.
void WebUploaderService::submit_warm_step_locked_(bool first) {
  // Submit yields an empty ticket when the pool is full; on the first step that ends warm-up,
  // later ones are retried after the back-off.
  warm_->cancel_timer = nullptr;
  warm_->step = pool_().Submit([this, first] { warm_step_(first); });
  if (warm_->step) return;
  if (first) {
    LOG4CPLUS_WARN(Log(),
                   "WebUploaderService: the pool for blocking work is full; the token and "
                   "locations are fetched by the first snapshot");
    return;
  }
  // Full for now: the renewal is tried again after the back-off.
  LOG4CPLUS_WARN(Log(), "WebUploaderService: the pool for blocking work is full; the token is renewed later");
  arm_locked_(std::chrono::seconds(kAuthBackoff));
}

// Under warm_->mutex, not stopped.
void WebUploaderService::arm_locked_(std::chrono::seconds wait) {
  // The timer's callback may come after the service is gone: it looks at
  // the shared state first, and the destructor marks it stopped under the
  // same lock before anything else goes.
  warm_->cancel_timer = settings_.schedule(wait, [this, warm = warm_] {
    // Takes the shared lock and submits only when stop_warm_up_ has not marked the state stopped.
    std::lock_guard<std::mutex> lock(warm->mutex);
    if (!warm->stopped) submit_warm_step_locked_(false);
  });
}

// The first step fetches everything; later steps renew the token when renewal is due, or only look
// up storage when its URL is missing and relocation_ has passed.
void WebUploaderService::warm_step_(bool first) {
  if (first) {
    RefreshServices();
    // A failed lookup is tried again after the back-off, however it failed.
    relocation_ = now_() + kLocateBackoff;
  } else {
    const std::int64_t renewal = renewal_due_();
    // With a cached storage URL only the token renewal matters; without one the earlier of renewal
    // and relocation applies.
    const std::int64_t due = storage_cached_() ? renewal : std::min(renewal, relocation_);
    // Not yet when the wait was longer than one timer's day.
    if (due <= now_()) {
      if (now_() < renewal) {
        // Token still valid: only the missing storage URL is looked up, using the cached token.
        LocateStorageService();
      } else if (acquire_token_(true)) {
        locate_storage_(true);
      }
      // Set after every attempt, so a failed lookup is retried no sooner than kLocateBackoff.
      relocation_ = now_() + kLocateBackoff;
    }
  }
  // A stopped service arms no further timer, so warm-up ends here.
  if (!stop_) arm_warm_timer_();
}

void WebUploaderService::arm_warm_timer_() {
  const std::int64_t renewal = renewal_due_();
  const std::int64_t due = storage_cached_() ? renewal : std::min(renewal, relocation_);
  // At most a day at a time: the clock's unit is too fine for years.
  const std::int64_t wait = std::clamp<std::int64_t>(due - now_(), 0, 86400);
  std::lock_guard<std::mutex> lock(warm_->mutex);
  // The lock and stopped check keep a timer from being armed after stop_warm_up_ has taken the
  // cancel function.
  if (!warm_->stopped) arm_locked_(std::chrono::seconds(wait));
}

}  // namespace qv_videointercom
