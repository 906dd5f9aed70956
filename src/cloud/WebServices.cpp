/*
 * Fetches a controller auth token and the SIP server's location on a job pool, and hands the
 * outcome to the dispatch function as one result. RequestAuthToken and CheckAuthTokenExpired check
 * the stop flag, cloud settings, a request already under way and the minimum interval, then record
 * the certificate's stamp and call start_worker_locked_ under mutex_. That submits
 * processAuthTokenRequest, which runs fetch_, marks the service idle, records the expiry and posts
 * the result. post_ wraps the result in a closure that reads handler_ under the lock on the
 * dispatch thread. Stop raises stopped_ and waits a bounded time for in_progress_ to clear.
 */
#include "cloud/WebServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/post.hpp>

#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"

namespace qv_videointercom {
namespace {

// Built on first use and shared by every instance whose settings carry no clock.
qv::Clock& RealClock() {
  static qv::Clock clock;
  return clock;
}

}  // namespace

// The clock and pool are pointers into the host, so the host must outlive any service built from
// these settings.
WebServicesSettings WebServicesSettings::FromHost(qv::Kestrin& host) {
  WebServicesSettings settings;
  settings.cloud = qv::cloud::CloudConfig::FromSettings(host.GetConfigManager());
  settings.certFile = host.GetConfigManager().Get("client_cert_file");
  settings.clock = &host.GetClock();
  settings.pool = &host.GetJobPool();
  return settings;
}

// Only this factory can supply the private Token, so every instance is owned by a shared_ptr,
// which shared_from_this in start_worker_locked_ and post_ needs.
std::shared_ptr<WebServices> WebServices::Create(Dispatch dispatch, WebServicesSettings settings) {
  return std::make_shared<WebServices>(Token{}, std::move(dispatch), std::move(settings));
}

std::shared_ptr<WebServices> WebServices::Create(boost::asio::io_context& dispatcher,
                                                 WebServicesSettings settings) {
  // The dispatcher is captured by reference and must outlive the service and every posted result.
  return Create([&dispatcher](std::function<void()> work) { boost::asio::post(dispatcher, std::move(work)); },
                std::move(settings));
}

WebServices::WebServices(Token, Dispatch dispatch, WebServicesSettings settings)
    : dispatch_(std::move(dispatch)), settings_(std::move(settings)) {}

WebServices::~WebServices() = default;

std::int64_t WebServices::now_() const {
  // Falls back to the process-wide clock; the value is compared with the interval's seconds and
  // with token expiries.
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

// Any failed check leaves the stamp absent with all fields zero; times join seconds and
// nanoseconds, e.g. 12 s and 5 ns give 12000000005.
CertificateStamp CertificateStamp::Of(const std::string& path) {
  CertificateStamp stamp;
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0 ||
      ::access(path.c_str(), R_OK) != 0) {
    return stamp;
  }
  stamp.present = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changed = std::int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
  return stamp;
}

bool CertificateStamp::operator==(const CertificateStamp& other) const {
  // Two absent stamps compare equal, since all their fields are zero.
  return present == other.present && device == other.device && inode == other.inode && size == other.size &&
         modified == other.modified && changed == other.changed;
}

void WebServices::RequestAuthToken() {
  // stopped_ is atomic, so it is read before taking the lock.
  if (stopped_) return;
  if (!settings_.cloud.Enabled()) {
    qv::cloud::NoteCloudIdle();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The request under way posts its own result, so a second one is dropped silently.
  if (in_progress_) return;
  // With a 60 s interval, a last request at 1000 and now 1045, wait is 15 and Deferred(15) is
  // posted; at 1060 or later wait is not positive and the request starts.
  if (const std::int64_t wait = settings_.minRequestInterval.count() - (now_() - last_request_time_);
      wait > 0) {
    post_(AuthTokenResult::Deferred(wait));
    return;
  }
  // Kept so CheckAuthTokenExpired can compare the file against the one the token was fetched with.
  cert_stamp_ = CertificateStamp::Of(settings_.certFile);
  start_worker_locked_(Job{cert_stamp_.present, use_tls_});
}

// Returns true when a request is under way or has just been started, false when nothing is needed
// or it is held back.
bool WebServices::CheckAuthTokenExpired() {
  if (stopped_) return false;
  if (!settings_.cloud.Enabled()) {
    qv::cloud::NoteCloudIdle();
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (in_progress_) return true;
  // After a failure the caller's retry asks again.
  if (!token_held_) return false;
  const std::int64_t now = now_();
  CertificateStamp stamp = CertificateStamp::Of(settings_.certFile);
  // A file missing or empty for a moment (while it is replaced) is no new
  // certificate yet.
  const bool replaced = stamp.present && stamp != cert_stamp_;
  // replaced needs a readable file, so a file that disappears never counts as a change.
  const bool expired = now >= expiry_;
  // A change within the interval is taken at a later look.
  if ((!replaced && !expired) || now - last_request_time_ < settings_.minRequestInterval.count())
    return false;
  if (replaced) {
    LOG4CPLUS_INFO(Log(),
                   "WebServices::CheckAuthTokenExpired: The certificate changed - Acquiring new authtoken.");
  } else {
    LOG4CPLUS_INFO(Log(), "WebServices::CheckAuthTokenExpired: Authtoken expired - Acquiring new authtoken.");
  }
  cert_stamp_ = stamp;
  start_worker_locked_(Job{cert_stamp_.present, use_tls_});
  return true;
}

void WebServices::start_worker_locked_(const Job& job) {
  // Set first so concurrent callers return early; the request time counts even when submission
  // fails, so a full pool is retried no sooner than the interval.
  in_progress_ = true;
  last_request_time_ = now_();
  // The job holds this object, so that its owner may let go mid-request.
  auto self = shared_from_this();
  qv::JobPool* pool = settings_.pool;
  // With no pool in the settings, the running host's pool is used when a host exists.
  if (!pool && qv::Kestrin::Instance()) pool = &qv::Kestrin::Instance()->GetJobPool();
  if (!pool || !pool->Submit([self, job] { self->processAuthTokenRequest(job); })) {
    in_progress_ = false;
    LOG4CPLUS_ERROR(Log(),
                    "WebServices::start_worker_locked_: Unable to start the request thread: the pool "
                    "for blocking work is full");
    // post_ is called under mutex_ here, as in processAuthTokenRequest.
    post_(AuthTokenResult::Failure("Unable to start the request thread."));
  }
}

void WebServices::processAuthTokenRequest(const Job& job) {
  const qv::Clock& clock = settings_.clock ? *settings_.clock : RealClock();
  const auto started = clock.Now();
  AuthTokenResult::Ptr result;
  std::string failure;
  // Whatever happens, the request ends with a result and the service idle.
  try {
    // fetch_ leaves result null on every failure path, so result is used only when failure is
    // empty.
    failure = fetch_(job, result);
  } catch (const std::exception& e) {
    failure = std::string(": Unable to acquire authtoken - ") + e.what();
    LOG4CPLUS_ERROR(Log(), "WebServices::processAuthTokenRequest" << failure);
  }
  LOG4CPLUS_DEBUG(Log(),
                  "processAuthTokenRequest took "
                      << std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - started).count()
                      << " microseconds to complete");
  {
    // Idle before the result is seen, so that its handler may ask again; and
    // posted under the lock, so that Stop() never returns with a post ahead.
    std::lock_guard<std::mutex> lock(mutex_);
    in_progress_ = false;
    token_held_ = failure.empty();
    if (token_held_) {
      // The margin makes CheckAuthTokenExpired renew before the token's actual end.
      expiry_ = result->token->GetExpiry() - kExpiryMargin;
      // E.g. a token ending 630 s from now gives expiry_ 30 s ahead, raised to the 60 s interval;
      // a far expiry is lowered to kRenewInterval.
      result->renewIn = std::clamp(expiry_ - now_(), std::int64_t{settings_.minRequestInterval.count()},
                                   AuthTokenResult::kRenewInterval);
    }
    post_(token_held_ ? result : AuthTokenResult::Failure(failure));
  }
  idle_.notify_all();
}

std::string WebServices::fetch_(const Job& job, AuthTokenResult::Ptr& result) {
  // certificate was set from the stamp taken when the job started, not at this moment.
  if (!job.certificate) {
    LOG4CPLUS_ERROR(
        Log(),
        "WebServices::processAuthTokenRequest: Unable to acquire authtoken - Controller not registered.");
    return "Controller not registered.";
  }
  // Clients are made on first use and reused; in_progress_ keeps two jobs from using them at once.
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
  // Stays the default unless LocateSipServer writes a port.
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
  // The token is copied into a new object for the result.
  result = AuthTokenResult::Success(std::make_shared<qv::AuthToken>(*token), host, port, job.useTls);
  return std::string();
}

void WebServices::post_(AuthTokenResult::Ptr result) {
  // Checked here and again when the closure runs, as Stop may come between post and run.
  if (stopped_) return;
  dispatch_([self = shared_from_this(), result = std::move(result)] {
    if (self->stopped_) return;
    AuthTokenHandler handler;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Copied under the lock so SetAuthTokenHandler may change it while the handler runs.
      handler = self->handler_;
    }
    if (handler) handler(result);
  });
}

void WebServices::Stop() {
  // Raised before taking the lock, so a job finishing meanwhile posts nothing.
  stopped_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  // The job holds a shared_ptr to this, so after a timeout it still finishes against a live
  // object.
  if (!idle_.wait_for(lock, settings_.stopWait, [&] { return !in_progress_; })) {
    LOG4CPLUS_WARN(Log(),
                   "WebServices::Stop: the request under way did not end in time; it ends on its own.");
  }
}

}  // namespace qv_videointercom
