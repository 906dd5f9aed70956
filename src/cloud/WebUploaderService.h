#pragma once
// Stores door-station snapshots with the cloud's storage service. Keeps the
// token of the notification application, the account and storage service
// locations with their retry windows, and runs one UploaderAction per
// snapshot. REST calls run as jobs of the pool for blocking work, and their
// answers are handled at the end of the job. With warmUp, a job of the pool
// fetches the token and locations at once and keeps them warm for the
// service's life: a new token, and the locations again, ten minutes before
// the token ends, while snapshots go on with the current ones. Between those
// steps a timer waits, not a thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/CameraData.h"
#include "cloud/ResponseLatch.h"
#include "cloud/SnapshotDownload.h"
#include "kestrin/Api.h"
#include "kestrin/Clock.h"
#include "kestrin/JobPool.h"
#include "kestrin/cloud/CloudConfig.h"
#include "kestrin/cloud/RestClient.h"

namespace qv {
class Kestrin;
}

namespace qv_videointercom {

struct WebUploaderSettings {
  qv::cloud::CloudConfig cloud;  // the locator, the client certificate and the authorities
  std::string buildNumber;
  std::string macAddress;
  std::string commonName;
  std::string snapshotDir = "/var/lib/intercom/snapshots/";
  SnapshotLimits camera;
  qv::Clock* clock = nullptr;   // wall time for back-off and expiry; null: real time
  bool warmUp = true;           // fetch the token and locations at construction and keep them
  qv::JobPool* pool = nullptr;  // for requests, downloads and warm-up (null: the host's); outlives us
  // Runs |work| once |after| has passed on |clock|, without a thread held
  // meanwhile; what it returns cancels that (to no effect once |work| has
  // begun). Needed to keep the token and locations warm.
  using Schedule =
      std::function<std::function<void()>(qv::Clock::Duration after, std::function<void()> work)>;
  Schedule schedule;

  // The host's settings, controller, clock and job pool; the warm-up's
  // timers run on |device|'s queue.
  static WebUploaderSettings FromHost(qv::Kestrin& host, qv::ID::Device device);
};

// Splits a service URL into a REST endpoint presenting |token|; false (and
// logged why) for a URL that is not https, CheckServiceUrl refuses or has
// port 0.
bool SplitEndpoint(const std::string& url, const std::string& token, qv::restclient::Endpoint& endpoint);

class WebUploaderService {
 public:
  static constexpr std::int64_t kAuthBackoff = 60;     // seconds after a failed authentication
  static constexpr std::int64_t kLocateBackoff = 300;  // seconds after a failed lookup
  static constexpr std::int64_t kTokenMargin = 10;     // seconds before the token's end
  static constexpr std::int64_t kRenewMargin = 600;    // seconds before the end, kept warm
  static constexpr long kMaxUploadTimeout = 82800;     // seconds (23 hours)

  explicit WebUploaderService(WebUploaderSettings settings);
  ~WebUploaderService();
  WebUploaderService(const WebUploaderService&) = delete;
  WebUploaderService& operator=(const WebUploaderService&) = delete;

  // Downloads the camera's snapshot and stores it; the download URL, or
  // empty when any step fails. Blocks for the whole sequence.
  std::string Send(const CameraData& camera);
  // Ends every wait of a Send under way (its result is then empty).
  void Stop();

  // The upload time-out for a file of |size| bytes, in seconds.
  static long UploadTimeoutSeconds(std::uint64_t size);

  bool AcquireAuthToken();
  void LocateAccountService();
  bool LocateStorageService();
  void RefreshServices();

 private:
  friend class UploaderAction;

  // Under locate_mutex_.
  void locate_account_locked_();
  void LocateAccountService(const std::string& locatorUrl);
  void handleLocationResponse(const qv::restclient::locator::LocationResponse& response,
                              const qv::restclient::QVErrorResponse& error, unsigned status);
  void handleAccountResponse(const qv::restclient::account::AccountResponse& response,
                             const qv::restclient::QVErrorResponse& error, unsigned status);
  // |renew|: a new token even while the current one holds.
  bool acquire_token_(bool renew);
  bool token_valid_() const;
  // |renew|: the locations again even while the current ones hold.
  bool locate_storage_(bool renew);
  // A storage location that snapshots may use without a lookup.
  bool storage_cached_() const;
  // The warm-up: a job of the pool per step (|first|: fetch everything),
  // and a timer to the next; when a renewal is due (wall seconds).
  struct WarmUp;
  void submit_warm_step_locked_(bool first);
  void arm_locked_(std::chrono::seconds wait);
  void warm_step_(bool first);
  void arm_warm_timer_();
  void stop_warm_up_();
  std::int64_t renewal_due_() const;
  // The current token's text, empty without one.
  std::string token_text_() const;
  qv::Clock& clock_() const;
  long long micros_since_(qv::Clock::TimePoint started) const;
  std::int64_t now_() const;
  std::string storage_url_() const;
  std::string snapshot_path_(const std::string& fileName) const;
  void expire_token_() {
    std::lock_guard<std::mutex> lock(mutex_);
    token_expiry_ = 0;
  }
  qv::JobPool& pool_() const { return *settings_.pool; }

  const WebUploaderSettings settings_;
  std::atomic<bool> stop_{false};

  // Token, retry times and URLs: written by callers and by the handlers.
  mutable std::mutex mutex_;
  std::int64_t token_expiry_ = 0;
  std::int64_t last_auth_attempt_ = 0;
  int last_auth_error_ = 0;
  std::int64_t account_retry_after_ = 0;
  std::int64_t storage_retry_after_ = 0;
  std::string account_service_url_;
  std::string storage_service_url_;
  bool reauthenticated_ = false;
  bool relocating_ = false;  // the warm-up thread looks the locations up again
  std::mutex auth_mutex_;    // one authentication at a time

  // One location at a time: the clients and latches are the service's.
  std::mutex locate_mutex_;
  int proxy_hops_ = 0;     // of the location under way
  std::string proxy_url_;  // where a proxy sent the location under way
  // The clients are replaced by the caller and let go by the destructor.
  std::mutex client_mutex_;
  std::unique_ptr<qv::restclient::locator::LocationClient> locator_client_;
  std::unique_ptr<qv::restclient::account::AccountClient> account_client_;
  ResponseLatch locator_latch_;
  ResponseLatch account_latch_;

  // Shared with the warm-up's timer, which may fire while the service goes.
  std::shared_ptr<WarmUp> warm_;
  std::int64_t relocation_ = 0;  // a failed lookup is tried again then; warm-up jobs only
};

}  // namespace qv_videointercom
