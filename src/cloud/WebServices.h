#pragma once
// Obtains the cloud trunk's credentials: authenticates the controller by its
// client certificate, takes the token, and locates the SIP server, as a job
// of the pool for blocking work. The outcome is posted, as one AuthTokenResult,
// to the dispatcher given at construction. No two requests start within the
// minimum interval: one asked for sooner is answered with the wait left.
// A token is to be renewed ten minutes before its end and at the latest
// after twelve hours (the result says when), or once the certificate file
// changes.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>

#include "cloud/AuthenticationClient.h"
#include "cloud/IWebServices.h"
#include "cloud/ServiceLocationClient.h"
#include "kestrin/Clock.h"
#include "kestrin/JobPool.h"
#include "kestrin/cloud/CloudConfig.h"

namespace qv {
class Kestrin;
}

namespace qv_videointercom {

struct WebServicesSettings {
  qv::cloud::CloudConfig cloud;
  // The controller's certificate; a change of the file forces a new token.
  std::string certFile;
  qv::Clock* clock = nullptr;  // wall time for intervals and expiry; null: real time
  std::chrono::seconds minRequestInterval{60};
  // How long Stop() waits for a request under way.
  std::chrono::milliseconds stopWait{5000};
  // Runs the requests; null: the host's. A full pool fails the request.
  qv::JobPool* pool = nullptr;

  // The host's settings and clock.
  static WebServicesSettings FromHost(qv::Kestrin& host);
};

// What tells a changed certificate file: where it lies, its size and times.
// Absent for a file that cannot be read or is empty.
struct CertificateStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;   // nanoseconds, of the inode: cp -p keeps the other two
  static CertificateStamp Of(const std::string& path);
  bool operator==(const CertificateStamp& other) const;
  bool operator!=(const CertificateStamp& other) const { return !(*this == other); }
};

class WebServices : public IWebServices, public std::enable_shared_from_this<WebServices> {
  struct Token {};

 public:
  static constexpr std::int64_t kExpiryMargin = 600;  // seconds before the token's end
  // Hands work to the thread that takes the results (the agent's work queue).
  using Dispatch = std::function<void(std::function<void()>)>;

  // Results are handed to |dispatch| and run where it runs them.
  static std::shared_ptr<WebServices> Create(Dispatch dispatch, WebServicesSettings settings);
  // Results are posted to |dispatcher| and run on its threads.
  static std::shared_ptr<WebServices> Create(boost::asio::io_context& dispatcher,
                                             WebServicesSettings settings);
  WebServices(Token, Dispatch dispatch, WebServicesSettings settings);
  ~WebServices() override;

  void RequestAuthToken() override;
  bool CheckAuthTokenExpired() override;
  void SetAuthTokenHandler(AuthTokenHandler handler) override;
  void SetUseTls(bool useTls) override;
  void Stop() override;

 private:
  struct Job {
    bool certificate;  // the certificate file is there
    bool useTls;
  };
  // Under mutex_.
  void start_worker_locked_(const Job& job);
  void processAuthTokenRequest(const Job& job);
  // The failure message, or empty with |result| set to a success.
  std::string fetch_(const Job& job, AuthTokenResult::Ptr& result);
  void post_(AuthTokenResult::Ptr result);
  std::int64_t now_() const;

  const Dispatch dispatch_;
  const WebServicesSettings settings_;
  std::unique_ptr<IAuthenticationClient> auth_client_;       // the worker's
  std::unique_ptr<IServiceLocationClient> location_client_;  // the worker's
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::int64_t expiry_ = 0;  // the token's end less the margin
  bool token_held_ = false;  // the last request succeeded
  std::int64_t last_request_time_ = 0;
  CertificateStamp cert_stamp_;  // at the last request
  bool in_progress_ = false;
  bool use_tls_ = false;
  AuthTokenHandler handler_;
};

}  // namespace qv_videointercom
