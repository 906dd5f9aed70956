/*
 * Fetches a cloud auth token and the SIP server's location on a worker thread, then hands the
 * result to the owner's handler through a dispatch function. RequestAuthToken and
 * CheckAuthTokenExpired both go through start_worker_locked_, which marks the service busy and
 * starts processAuthTokenRequest on a "vi.web" thread holding a shared pointer to the service.
 * fetch_ runs the authentication and location clients, and post_ queues the result on the
 * dispatcher, where handler_ is read under mutex_. Only one request runs at a time (in_progress_).
 * Once Stop sets stopped_, no further result reaches the handler.
 */
#include "remote/WebServices.h"

#include <thread>

#include <boost/asio/post.hpp>

#include "kestrin/Crypto.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"
#include "kestrin/Thread.h"

namespace qv_videointercom {
namespace {

// Used when the settings give no startThread. The thread is detached, so nothing joins it; the
// shared pointer the worker captures is what keeps the service alive.
void StartDetachedThread(std::function<void()> entry) {
  std::thread(std::move(entry)).detach();
}

// Fallback for now_ when the settings carry no clock; the function-local static is built on first
// use.
qv::Clock& RealClock() {
  static qv::Clock clock;
  return clock;
}

}  // namespace

// Fields not set here keep their defaults, such as minRequestInterval and stopWait.
WebServicesSettings WebServicesSettings::FromHost(qv::Kestrin& host) {
  WebServicesSettings settings;
  settings.cloud = qv::cloud::CloudConfig::FromSettings(host.GetConfigManager());
  settings.certFile = host.GetConfigManager().Get("client_cert_file");
  settings.clock = &host.GetClock();
  return settings;
}

// Made through make_shared because start_worker_locked_ and post_ call shared_from_this, which
// needs a shared owner.
std::shared_ptr<WebServices> WebServices::Create(Dispatch dispatch, WebServicesSettings settings) {
  return std::make_shared<WebServices>(Token{}, std::move(dispatch), std::move(settings));
}

std::shared_ptr<WebServices> WebServices::Create(boost::asio::io_context& dispatcher,
                                                 WebServicesSettings settings) {
  // The io_context is captured by reference, so it must outlive the service and every result
  // posted to it.
  return Create([&dispatcher](std::function<void()> work) { boost::asio::post(dispatcher, std::move(work)); },
                std::move(settings));
}

WebServices::WebServices(Token, Dispatch dispatch, WebServicesSettings settings)
    : dispatch_(std::move(dispatch)), settings_(std::move(settings)) {}

WebServices::~WebServices() = default;

// now_ gives wall time in the clock's own units. The throttle compares it with
// minRequestInterval.count() and the expiry check with expiry_, so both must be kept in those
// units.
std::int64_t WebServices::now_() const {
  return static_cast<std::int64_t>((settings_.clock ? *settings_.clock : RealClock()).WallNow());
}

void WebServices::SetAuthTokenHandler(AuthTokenHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void WebServices::SetUseTls(bool useTls) {
  std::lock_guard<std::mutex> lock(mutex_);
  use_tls_ = useTls;
}

// An empty result, whether the file is unreadable, the file is empty or the hash fails, makes
// fetch_ report "Controller not registered.". A changed hash forces a new token in
// CheckAuthTokenExpired.
std::string WebServices::getCertHash() const {
  std::string contents;
  if (qv::FileX::Load(settings_.certFile, contents) < 0 || contents.empty()) return std::string();
  std::error_code error;
  std::string hash =
      qv::crypto::computeHash("md5", contents.data(), contents.size(), error, qv::crypto::kHexEncoding);
  if (error) {
    LOG4CPLUS_WARN(Log(), "WebServices::getCertHash: Unable to compute hash of controller certifcate file. "
                              << error.message());
    return std::string();
  }
  return hash;
}

// A call is ignored while a request runs. A call too soon after the last start posts a failure:
// with an interval of 60 and the last start at 100, a call at 130 gives 30 < 60.
void WebServices::RequestAuthToken() {
  if (stopped_) return;
  if (!settings_.cloud.Enabled()) {
    qv::cloud::NoteCloudIdle();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (in_progress_) return;
  if (now_() - last_request_time_ < settings_.minRequestInterval.count()) {
    post_(AuthTokenResult::Failure("Minimum request interval exceeded."));
    return;
  }
  cert_hash_ = getCertHash();
  start_worker_locked_(Job{cert_hash_, use_tls_});
}

// True when a request is running or has just been started. The token counts as expired once now_
// reaches expiry_, which already includes kExpiryMargin, or once the certificate hash differs from
// the one the last request used.
bool WebServices::CheckAuthTokenExpired() {
  if (stopped_) return false;
  if (!settings_.cloud.Enabled()) {
    qv::cloud::NoteCloudIdle();
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (in_progress_) return true;
  std::string hash = getCertHash();
  if (now_() < expiry_ && hash == cert_hash_) return false;
  cert_hash_ = std::move(hash);
  LOG4CPLUS_INFO(Log(), "WebServices::CheckAuthTokenExpired: Authtoken expired - Acquiring new authtoken.");
  start_worker_locked_(Job{cert_hash_, use_tls_});
  return true;
}

// The caller holds mutex_. last_request_time_ is stamped at the start of a request, so the
// throttle counts from the start of the last request, not from its end.
void WebServices::start_worker_locked_(const Job& job) {
  in_progress_ = true;
  last_request_time_ = now_();
  // The worker holds this object, so that its owner may let go mid-request.
  auto self = shared_from_this();
  try {
    (settings_.startThread ? settings_.startThread : StartDetachedThread)(
        qv::ThreadEntry("vi.web", [self, job] { self->processAuthTokenRequest(job); }));
  } catch (const std::exception& e) {
    // Clearing the flag keeps a failed thread start from leaving the service busy forever.
    in_progress_ = false;
    LOG4CPLUS_ERROR(Log(),
                    "WebServices::start_worker_locked_: Unable to start the request thread: " << e.what());
    post_(AuthTokenResult::Failure("Unable to start the request thread."));
  }
}

// Runs on the worker thread; any exception from fetch_ becomes a failure result, never an escape
// from the thread.
void WebServices::processAuthTokenRequest(const Job& job) {
  const auto started = std::chrono::steady_clock::now();
  AuthTokenResult::Ptr result;
  std::string failure;
  // Whatever happens, the request ends with a result and the service idle.
  try {
    failure = fetch_(job, result);
  } catch (const std::exception& e) {
    failure = std::string(": Unable to acquire authtoken - ") + e.what();
    LOG4CPLUS_ERROR(Log(), "WebServices::processAuthTokenRequest" << failure);
  }
  LOG4CPLUS_DEBUG(Log(), "processAuthTokenRequest took "
                             << std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count()
                             << " microseconds to complete");
  {
    // Idle before the result is seen, so that its handler may ask again; and
    // posted under the lock, so that Stop() never returns with a post ahead.
    std::lock_guard<std::mutex> lock(mutex_);
    in_progress_ = false;
    post_(failure.empty() ? result : AuthTokenResult::Failure(failure));
  }
  // Wakes Stop, which waits for in_progress_ to turn false.
  idle_.notify_all();
}

// Returns empty with |result| set on success, otherwise the failure text. Both clients are made on
// first use, kept for later requests, and given the address of stopped_.
std::string WebServices::fetch_(const Job& job, AuthTokenResult::Ptr& result) {
  if (job.certHash.empty()) {
    LOG4CPLUS_ERROR(
        Log(),
        "WebServices::processAuthTokenRequest: Unable to acquire authtoken - Controller not registered.");
    return "Controller not registered.";
  }
  if (!auth_client_) auth_client_ = std::make_unique<AuthenticationClient>(settings_.cloud, &stopped_);
  std::string error;
  if (const int code = auth_client_->AuthenticateController(error); code != 0) {
    std::string message =
        ": Unable to acquire authtoken. Error code: " + std::to_string(code) + " - " + error;
    LOG4CPLUS_ERROR(Log(), "WebServices::processAuthTokenRequest" << message);
    return message;
  }
  const qv::AuthToken::Ptr token = auth_client_->GetAuthToken();
  if (!token) {
    LOG4CPLUS_ERROR(Log(),
                    "WebServices::processAuthTokenRequest: Unable to acquire authtoken. The call succeeded, "
                    "but we didn't get an authtoken.");
    return "Request Failed.";
  }
  if (!location_client_)
    location_client_ = std::make_unique<ServiceLocationClient>(settings_.cloud, &stopped_);
  std::string host;
  std::uint32_t port = AuthTokenResult::kDefaultSipPort;
  if (const int code = location_client_->LocateSipServer(host, port, error, job.useTls); code != 0) {
    std::string message =
        ": Unable to acquire authtoken - Locate SIP server failed. Error code: " + std::to_string(code) +
        " - " + error;
    LOG4CPLUS_ERROR(Log(), "WebServices::processAuthTokenRequest" << message);
    return message;
  }
  LOG4CPLUS_INFO(Log(), "WebServices::processAuthTokenRequest: Acquired new authtoken.");
  LOG4CPLUS_INFO(Log(), "WebServices::processAuthTokenRequest: Located SIP server - " << host << ":" << port);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Written under mutex_ because CheckAuthTokenExpired reads it under the same lock on other
    // threads.
    expiry_ = token->GetExpiry() - kExpiryMargin;
  }
  // The result holds its own copy of the token, built from *token.
  result = AuthTokenResult::Success(std::make_shared<qv::AuthToken>(*token), host, port);
  return std::string();
}

// The lambda checks stopped_ again because Stop may come between the post and the run. The handler
// is copied under the lock and called outside it, so a handler may call SetAuthTokenHandler or
// RequestAuthToken without deadlock.
void WebServices::post_(AuthTokenResult::Ptr result) {
  if (stopped_) return;
  dispatch_([self = shared_from_this(), result = std::move(result)] {
    if (self->stopped_) return;
    AuthTokenHandler handler;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      handler = self->handler_;
    }
    if (handler) handler(result);
  });
}

void WebServices::Stop() {
  // Set before waiting for the lock, so that a result posted from now on is dropped.
  stopped_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // Blocks for at most stopWait.
  if (!idle_.wait_for(lock, settings_.stopWait, [&] { return !in_progress_; })) {
    LOG4CPLUS_WARN(Log(),
                   "WebServices::Stop: the request under way did not end in time; it ends on its own.");
  }
}

}  // namespace qv_videointercom
