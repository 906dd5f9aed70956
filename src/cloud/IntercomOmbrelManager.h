#pragma once
// The cloud intercom trunk: the gateway "if-trunk" on FreeSWITCH's
// "external" profile. Obtains its credentials and SIP server from the cloud
// web services and renews them when the web services say (before the token
// ends, at the latest after 12 hours), when the certificate file changes
// (looked at every 30 seconds) and after repeated registration failures,
// builds the gateway's document, and publishes the registration state
// FreeSWITCH reports.
//
// Every call, token results included, arrives on the agent's work queue:
// the web services post their results to the dispatcher the agent gives
// them, which is that queue. Hence no lock here.

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/AuthTokenResult.h"
#include "cloud/ITrunkHost.h"
#include "cloud/IWebServices.h"
#include "eventlink/GatewayStatus.h"
#include "fsxml/Gateway.h"
#include "kestrin/Api.h"
#include "kestrin/cloud/AuthToken.h"

namespace qv_videointercom {

class IntercomOmbrelManager {
 public:
  static constexpr const char* kGatewayName = "if-trunk";
  static constexpr std::uint32_t kRetryInterval = 3;       // minutes
  static constexpr std::uint32_t kCertCheckInterval = 30;  // seconds

  IntercomOmbrelManager(ITrunkHost& host, std::shared_ptr<IWebServices> webServices);
  IntercomOmbrelManager(const IntercomOmbrelManager&) = delete;
  IntercomOmbrelManager& operator=(const IntercomOmbrelManager&) = delete;
  // Stops the web services, so that no result reaches a dead manager, and
  // every timer.
  virtual ~IntercomOmbrelManager();

  void RenewAuthToken();
  void AuthTokenResultHandler(const AuthTokenResult::Ptr& result);
  void UpdateGatewayStatus(GatewayStatus status);
  // The gateway as FreeSWITCH loads it, password included.
  fsxml::Gateway ToXml() const;
  // The same without the "password" parameter, for user interfaces.
  fsxml::Gateway ToDisplayXml() const;
  // Renews when |id| is the renewal or the retry timer, looks at the token
  // and certificate when it is the watch; ignores others.
  void OnTimer(qv::ID::Timer id);

  // Each renews the credentials; within the minimum interval of the last
  // request the renewal waits for it, the gateway kept meanwhile. The
  // gateway takes a new transport with the server located for it.
  void SetTls(bool tls);
  void SetSrtp(bool srtp);
  bool GetTls() const { return tls_; }
  bool GetSrtp() const { return srtp_; }
  GatewayStatus GetStatus() const { return status_; }
  bool IsTokenValid() const { return token_valid_; }
  const std::string& GetSipServer() const { return sip_server_; }
  const std::string& GetSipHost() const { return sip_host_; }

 private:
  fsxml::Gateway build_gateway_(bool withPassword) const;
  // The IPv4 address of the override file's first line, or empty.
  std::string override_address_() const;
  void arm_(qv::ID::Timer& timer, std::uint32_t interval, int unit);
  void stop_timers_();

  ITrunkHost& host_;
  std::shared_ptr<IWebServices> web_services_;
  bool first_token_ = true;
  std::string sip_server_;
  bool tls_ = true;          // as last set
  bool gateway_tls_ = true;  // of the located server the gateway registers to
  bool srtp_ = true;         // stored and reported only
  bool token_valid_ = false;
  std::string sip_host_;
  GatewayStatus status_ = OFFLINE;
  GatewayStatus previous_status_ = OFFLINE;
  std::int32_t retry_counter_ = 0;  // FAILED reports since the last registration
  qv::AuthToken::Ptr auth_token_;
  qv::ID::Timer renew_timer_ = 0;
  qv::ID::Timer retry_timer_ = 0;
  qv::ID::Timer cert_timer_ = 0;  // the certificate watch, from the first request
};

}  // namespace qv_videointercom
