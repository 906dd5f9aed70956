/*
 * Keeps the cloud trunk's credentials and registration state and turns them into FreeSWITCH's
 * gateway document. RenewAuthToken stops the renewal and retry timers and asks the web services
 * for a token. The answer returns through AuthTokenResultHandler, which either arms the retry
 * timer or stores token, server and transport, arms the renewal timer and has the host offer or
 * reload the gateway. OnTimer feeds the three timers back into RenewAuthToken or the certificate
 * check. UpdateGatewayStatus counts FAILED transitions and, on FAIL_WAIT after two or more, drops
 * the registration and renews.
 */
#include "cloud/IntercomOmbrelManager.h"

#include <arpa/inet.h>

#include <utility>

#include "kestrin/Log.h"
#include "kestrin/System.h"

namespace qv_videointercom {
namespace {

// Queued after every token but the first, and on repeated failures, so that FreeSWITCH reloads its
// access lists for the new server.
constexpr const char* kReloadAcl = "reloadacl";
// Restarts the external profile, where the gateway lives, with its XML reloaded; queued together
// with kReloadAcl after every token but the first.
constexpr const char* kRestartExternal = "sofia profile external restart reloadxml";

}  // namespace

IntercomOmbrelManager::IntercomOmbrelManager(ITrunkHost& host, std::shared_ptr<IWebServices> webServices)
    : host_(host), web_services_(std::move(webServices)) {}

// The handler is cleared only after Stop, which waits for a request under way. The certificate
// watch is killed separately because stop_timers_ leaves it running.
IntercomOmbrelManager::~IntercomOmbrelManager() {
  if (web_services_) {
    web_services_->Stop();
    web_services_->SetAuthTokenHandler(nullptr);
  }
  stop_timers_();
  if (cert_timer_ != 0) host_.KillTimer(cert_timer_);
}

// Stopping the renewal and retry timers first means only the answer to this request arms one
// again. Without web services nothing is asked and neither timer runs afterwards.
void IntercomOmbrelManager::RenewAuthToken() {
  LOG4CPLUS_INFO(Log(), "Intercom Ombrel: Getting new auth token");
  stop_timers_();
  if (!web_services_) return;
  // From the first request on, the certificate file is watched.
  if (cert_timer_ == 0) cert_timer_ = host_.AddTimer(kCertCheckInterval, qv::kSeconds, true);
  // Set again on each request; the lambda holds a raw this, so the destructor must clear it, which
  // it does after Stop.
  web_services_->SetAuthTokenHandler(
      [this](const AuthTokenResult::Ptr& result) { AuthTokenResultHandler(result); });
  // The transport asked for is the one last given to SetTls; the answer's useTls records what was
  // actually located.
  web_services_->SetUseTls(tls_);
  web_services_->RequestAuthToken();
}

// Three outcomes: a wait (retryIn > 0), an error, or a token. Example: retryIn 20 arms the retry
// timer for 20 seconds and leaves the token, server and validity untouched.
void IntercomOmbrelManager::AuthTokenResultHandler(const AuthTokenResult::Ptr& result) {
  if (!result) return;
  if (result->retryIn > 0) {
    // Asked within the minimum interval: asked again once it has passed,
    // the gateway kept meanwhile.
    LOG4CPLUS_INFO(Log(), "Intercom Ombrel: Getting new auth token in "
                              << result->retryIn << " s, after the minimum request interval");
    // The timer repeats, but OnTimer kills it when it fires, so it leads to one renewal only.
    arm_(retry_timer_, static_cast<std::uint32_t>(result->retryIn), qv::kSeconds);
    return;
  }
  if (result->status != 0) {
    LOG4CPLUS_ERROR(Log(), "Intercom Ombrel: Error retrieving auth token: " << result->message);
    // Only the validity flag drops; the old token and server stay in the gateway document until a
    // retry kRetryInterval (3) minutes later succeeds.
    token_valid_ = false;
    arm_(retry_timer_, kRetryInterval, qv::kMinutes);
    return;
  }
  LOG4CPLUS_INFO(Log(), "Intercom Ombrel: Successfully obtained new auth token");
  auth_token_ = result->token;
  sip_host_ = result->sipHost;
  // This "host:port" form is what UpdateRealm receives and what the realm falls back to without an
  // override.
  sip_server_ = result->SipServer();
  gateway_tls_ = result->useTls;
  token_valid_ = true;
  // renewIn is in seconds; arm_ replaces any renewal timer still running.
  arm_(renew_timer_, static_cast<std::uint32_t>(result->renewIn), qv::kSeconds);
  host_.UpdateRealm(sip_server_);
  if (first_token_) {
    // FreeSWITCH picks the gateway up when it loads its configuration, or
    // now when it already has.
    first_token_ = false;
    host_.OfferGateway();
  } else {
    host_.QueueApiCommand(kReloadAcl);
    host_.QueueApiCommand(kRestartExternal);
    // The restarted profile registers afresh, so earlier failures no longer count toward the
    // FAIL_WAIT renewal.
    retry_counter_ = 0;
  }
  // The transport was changed while this request ran: the next one follows it.
  if (gateway_tls_ != tls_) RenewAuthToken();
}

// A status equal to the last one returns right after the trace, so metrics, the host flag, the
// counter and the UI see transitions only. Example: FAILED, FAIL_WAIT, TRYING, FAILED, FAIL_WAIT
// counts two failures, and the second FAIL_WAIT renews the token.
void IntercomOmbrelManager::UpdateGatewayStatus(GatewayStatus status) {
  LOG4CPLUS_TRACE(Log(), "status: " << GatewayStatusText(status));
  previous_status_ = status_;
  status_ = status;
  if (previous_status_ == status_) return;
  LOG4CPLUS_INFO(Log(), "status has changed from: " << GatewayStatusText(previous_status_)
                                                    << " to: " << GatewayStatusText(status_));
  switch (status_) {
    case REGISTER:
      // From REGISTERED this is a re-registration.
      if (previous_status_ != REGISTERED) host_.RecordGWStatusMetric(GatewayStatusText(REGISTER));
      break;
    case REGISTERED: {
      const std::int32_t failures = retry_counter_;
      retry_counter_ = 0;
      host_.SetGatewayRegistered(true);
      // Records a recovery: only when at least one failure preceded this registration.
      if (failures >= 1) host_.RecordGWStatusMetric(GatewayStatusText(REGISTERED));
      break;
    }
    case FAILED:
      ++retry_counter_;
      LOG4CPLUS_TRACE(Log(),
                      "IntercomOmbrelManager::UpdateGatewayStatus: ifTrunkRetryCounter: " << retry_counter_);
      break;
    case FAIL_WAIT:
      // Repeated failures: the credentials may be stale.
      if (retry_counter_ >= 2) {
        host_.QueueApiCommand(kReloadAcl);
        // The host variable drops before the renewal and is raised again at the next REGISTERED
        // transition.
        host_.SetGatewayRegistered(false);
        RenewAuthToken();
        host_.RecordGWStatusMetric(GatewayStatusText(FAIL_WAIT));
      }
      break;
    default:  // TRYING, OFFLINE
      break;
  }
  // Only transitions reach the UI, since an unchanged status returned above.
  host_.SendDataToUI(qv::CreateXmlNode("gateway_status", GatewayStatusText(status_)));
  previous_status_ = status_;
}

fsxml::Gateway IntercomOmbrelManager::ToXml() const {
  return build_gateway_(true);
}

fsxml::Gateway IntercomOmbrelManager::ToDisplayXml() const {
  return build_gateway_(false);
}

// Built fresh at each call from the current token and override file, so a change to either shows
// at the next load. Without a token the auth-username and password are empty.
fsxml::Gateway IntercomOmbrelManager::build_gateway_(bool withPassword) const {
  fsxml::Gateway gateway(kGatewayName);
  const std::string address = override_address_();
  // Example: an override address A gives realm "A:5081" when the located server uses TLS and
  // "A:5080" otherwise; an empty override gives sip_server_.
  gateway.SetText("realm", address.empty() ? sip_server_ : address + ":" + (gateway_tls_ ? "5081" : "5080"));
  gateway.SetText("username", host_.CommonName());
  gateway.SetText("auth-username", auth_token_ ? auth_token_->GetId() : std::string());
  if (withPassword) gateway.SetText("password", auth_token_ ? auth_token_->GetSecret() : std::string());
  gateway.SetBool("caller-id-in-from", true);
  gateway.SetInt("expire-seconds", 86400);
  gateway.SetInt("ping", 300);
  gateway.SetBool("register", true);
  // Follows gateway_tls_, not tls_, so the transport matches the server in the realm.
  gateway.SetText("register-transport", gateway_tls_ ? "tls" : "tcp");
  gateway.SetInt("retry-seconds", 180);
  gateway.SetText("context", "default");
  return gateway;
}

// Any failure (no setting, no file, unreadable or empty file, or a first line that is not a dotted
// IPv4 address) gives empty, and the realm falls back to the located server.
std::string IntercomOmbrelManager::override_address_() const {
  const std::string path = host_.OverrideGatewayFile();
  std::string contents;
  if (path.empty() || !qv::FileX::Exists(path) || qv::FileX::Load(path, contents) < 0 || contents.empty()) {
    return std::string();
  }
  // Without a line break find_first_of gives npos and substr takes the whole contents.
  std::string first = contents.substr(0, contents.find_first_of("\r\n"));
  in_addr parsed{};
  if (inet_pton(AF_INET, first.c_str(), &parsed) != 1) {
    LOG4CPLUS_ERROR(Log(), "get_ipaddr_from_file: File contains an invalid IP address: " << path);
    return std::string();
  }
  return first;
}

// The certificate watch keeps running; the renewal and retry timers are killed before renewing, so
// each leads to one request. Any other id is ignored.
void IntercomOmbrelManager::OnTimer(qv::ID::Timer id) {
  if (id == 0) return;
  if (id == cert_timer_) {
    // cert_timer_ is only armed after RenewAuthToken has checked that web services exist, so the
    // pointer is set here.
    web_services_->CheckAuthTokenExpired();
    return;
  }
  if (id == renew_timer_) {
    host_.KillTimer(renew_timer_);
  } else if (id == retry_timer_) {
    host_.KillTimer(retry_timer_);
  } else {
    return;
  }
  RenewAuthToken();
}

void IntercomOmbrelManager::SetTls(bool tls) {
  tls_ = tls;
  RenewAuthToken();
}

// srtp_ does not enter the gateway document, yet a renewal is still requested.
void IntercomOmbrelManager::SetSrtp(bool srtp) {
  srtp_ = srtp;
  RenewAuthToken();
}

void IntercomOmbrelManager::arm_(qv::ID::Timer& timer, std::uint32_t interval, int unit) {
  // A timer still running would otherwise be lost to the host.
  if (timer != 0) host_.KillTimer(timer);
  timer = host_.AddTimer(interval, unit, true);
}

// The certificate watch is left running; only the destructor kills it.
void IntercomOmbrelManager::stop_timers_() {
  if (renew_timer_ != 0) host_.KillTimer(renew_timer_);
  if (retry_timer_ != 0) host_.KillTimer(retry_timer_);
}

}  // namespace qv_videointercom
