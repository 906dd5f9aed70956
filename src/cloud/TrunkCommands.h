#pragma once
// The agent's side of the cloud intercom trunk: it makes the cloud web
// services and the trunk manager, answers the trunk's host commands, gives
// the manager the host (timers, the "GATEWAY_REGISTERED" variable, the user
// interfaces, metrics, FreeSWITCH commands), and hands out the trunk's
// gateway document and located SIP server.
//
// Everything runs on the agent's work queue, token results included (the web
// services hand them to that queue), except Realm() and SipHost(), which
// may be read from any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/ITrunkHost.h"
#include "eventlink/GatewayStatus.h"
#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"
#include "kestrin/Api.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class IntercomOmbrelManager;

// The host variable that follows the trunk's registration.
constexpr qv::ID::Variable kGatewayRegisteredVariable = 1000;

class TrunkCommands : public AgentFeature, public ITrunkHost {
 public:
  explicit TrunkCommands(AgentContext& context);
  ~TrunkCommands() override;
  TrunkCommands(const TrunkCommands&) = delete;
  TrunkCommands& operator=(const TrunkCommands&) = delete;

  // AgentFeature
  void Initialize() override;
  void RegisterVariables() override;
  void RegisterCommands() override;
  void Start() override;
  void Stop() override;
  bool OnTimer(qv::ID::Timer id) override;
  void Status(qv::XmlNode& status) const override;

  // Makes the web services and the manager (the agent's Initialize).
  void Create();
  // Start: asks for the first token (late initialisation, FreeSWITCH enabled).
  // Releases the manager: no token result reaches it afterwards, its timers
  // stop, and a request under way is waited for within a bound.
  void Destroy();

  // Host commands ("GatewayChanged", "GatewayTls", "GatewaySrtp") and UI
  // requests ("GetGatewayStatus", "GetGatewayTls", "GetGatewaySrtp",
  // "getFSGateways").
  void OnCmdGatewayChanged(const qv::ICmdMessage& message);
  void OnCmdGatewayTls(const qv::ICmdMessage& message);
  void OnCmdGatewaySrtp(const qv::ICmdMessage& message);
  qv::XmlNode::Ptr OnReqGetGatewayStatus(const qv::ICmdMessage& message);
  qv::XmlNode::Ptr OnReqGetGatewayTls(const qv::ICmdMessage& message);
  qv::XmlNode::Ptr OnReqGetGatewaySrtp(const qv::ICmdMessage& message);
  // The gateway without its password: user interfaces see it.
  qv::XmlNode::Ptr OnReqGetFSGateways(const qv::ICmdMessage& message);

  // From the event link: a "sofia::gateway_add" (OFFLINE) or
  // "sofia::gateway_state" event of the trunk's gateway, parsed.
  void UpdateGatewayStatus(GatewayStatus status);
  // From the event link: FreeSWITCH stopped or the link was lost; the
  // gateway it held is gone with it.
  void OnFreeswitchShutdown();
  // From the event link: attached, and FreeSWITCH seen running.
  void OnFreeswitchAttached();

  // The directory document with the "if-trunk" gateway for the "external"
  // profile, while the token holds and FreeSWITCH is up; else null. What
  // FreeSWITCH fetches: once handed out, it holds the gateway.
  qv::XmlNode::Ptr GatewaysDocument();

  // The located SIP server ("host:port") and its host; empty until the
  // first token. Any thread.
  std::string Realm() const;
  std::string SipHost() const;
  // The gateway's state as GetGatewayStatus names it; "idle" before Start
  // and after Destroy. On the work queue.
  std::string StatusText() const;

  // ITrunkHost
  qv::ID::Timer AddTimer(std::uint32_t interval, int unit, bool repeat) override;
  void KillTimer(qv::ID::Timer& id) override;
  void SetGatewayRegistered(bool registered) override;
  void SendDataToUI(const qv::XmlNode::Ptr& node) override;
  void RecordGWStatusMetric(const std::string& status) override;
  void QueueApiCommand(const std::string& command) override;
  void UpdateRealm(const std::string& sipServer) override;
  void OfferGateway() override;
  std::string CommonName() const override;
  std::string OverrideGatewayFile() const override;

 private:
  void register_event_handlers_();

  AgentContext& context_;
  std::shared_ptr<IntercomOmbrelManager> manager_;
  // FreeSWITCH fetched the gateway since it last started.
  std::atomic<bool> gateway_served_{false};
  mutable std::mutex mutex_;  // guards the copies below
  std::string realm_;
  std::string sip_host_;
};

}  // namespace qv_videointercom
