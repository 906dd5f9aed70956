/*
 * Connects the agent to the cloud trunk manager. Create builds the IntercomOmbrelManager with web
 * services whose results are posted to the agent's work queue; the gateway commands and requests
 * are then forwarded to it, and its callbacks (timers, variables, UI data, metrics and FreeSWITCH
 * API commands) are served through the agent. Each forwarding method tolerates a missing manager:
 * commands are dropped, requests answer FailReply and StatusText says "idle", so Start renews a
 * token only after Create. gateway_served_ records whether FreeSWITCH has fetched the gateway
 * document since it last attached or shut down, which decides whether OfferGateway rescans. realm_
 * and sip_host_ are read and written only under mutex_.
 */
#include "agent/TrunkCommands.h"

#include <functional>
#include <optional>
#include <utility>

#include "agent/IntercomAgent.h"
#include "agent/MessageParams.h"
#include "cloud/IntercomOmbrelManager.h"
#include "cloud/WebServices.h"
#include "directory/DirectoryReports.h"
#include "eventlink/AgentMetrics.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/event_socket_patron.h"
#include "fsconfig/DocumentSources.h"
#include "fsxml/Directory.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"

namespace qv_videointercom {
namespace {

qv::XmlNode::Ptr BoolReply(const char* name, bool value) {
  return qv::CreateXmlNode(name, value ? "true" : "false");
}

}  // namespace

TrunkCommands::TrunkCommands(IntercomAgent& agent) : agent_(agent) {}

TrunkCommands::~TrunkCommands() {
  Destroy();
}

void TrunkCommands::Create() {
  // Create can be called more than once; a manager that already exists is kept.
  if (manager_) return;
  qv::Kestrin& host = qv::GetKestrin();
  // Token results run on the agent's work queue, like everything else the
  // manager does; the queue is looked up at each result, as the pool that
  // serves it may change.
  auto dispatch = [device = agent_.GetDeviceId()](std::function<void()> work) {
    // Only the device id is captured, and the queue is fetched again on each post.
    qv::GetKestrin().GetQueue(device).Post(std::move(work));
  };
  manager_ = std::make_shared<IntercomOmbrelManager>(
      *this, WebServices::Create(std::move(dispatch), WebServicesSettings::FromHost(host)));
}

void TrunkCommands::Start() {
  if (manager_) manager_->RenewAuthToken();
}

// Resetting the shared pointer releases this object's share of the manager; the destructor calls
// it too.
void TrunkCommands::Destroy() {
  manager_.reset();
}

void TrunkCommands::OnCmdGatewayChanged(const qv::ICmdMessage&) {
  SendDataToUI(qv::CreateXmlNode("GATEWAY_CHANGED"));
  // The access lists are reloaded before the external profile restarts and rereads its XML.
  QueueApiCommand("reloadacl");
  QueueApiCommand("sofia profile external restart reloadxml");
}

void TrunkCommands::OnCmdGatewayTls(const qv::ICmdMessage& message) {
  const std::optional<bool> tls = BoolParam(message, "tls");
  // A missing or unparsable tls is logged and leaves the manager unchanged; for example "yes" sets
  // TLS and "maybe" does nothing.
  if (!tls) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdGatewayTls - tls is missing or not a boolean");
    return;
  }
  if (manager_) manager_->SetTls(*tls);
}

void TrunkCommands::OnCmdGatewaySrtp(const qv::ICmdMessage& message) {
  const std::optional<bool> srtp = BoolParam(message, "srtp");
  if (!srtp) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdGatewaySrtp - srtp is missing or not a boolean");
    return;
  }
  if (manager_) manager_->SetSrtp(*srtp);
}

qv::XmlNode::Ptr TrunkCommands::OnReqGetGatewayStatus(const qv::ICmdMessage&) {
  if (!manager_) return FailReply();
  const char* text = GatewayStatusText(manager_->GetStatus());
  LOG4CPLUS_INFO(Log(), "IntercomAgent::OnReqGetGatewayStatus - STATUS: " << text);
  return qv::CreateXmlNode("gateway_status", text);
}

std::string TrunkCommands::StatusText() const {
  // Without a manager the status is the fixed text "idle" rather than a gateway state.
  return manager_ ? GatewayStatusText(manager_->GetStatus()) : "idle";
}

qv::XmlNode::Ptr TrunkCommands::OnReqGetGatewayTls(const qv::ICmdMessage&) {
  if (!manager_) return FailReply();
  return BoolReply("gateway_tls", manager_->GetTls());
}

qv::XmlNode::Ptr TrunkCommands::OnReqGetGatewaySrtp(const qv::ICmdMessage&) {
  if (!manager_) return FailReply();
  return BoolReply("gateway_srtp", manager_->GetSrtp());
}

qv::XmlNode::Ptr TrunkCommands::OnReqGetFSGateways(const qv::ICmdMessage&) {
  if (!manager_) return FailReply();
  return manager_->ToDisplayXml().ToXml();
}

void TrunkCommands::UpdateGatewayStatus(GatewayStatus status) {
  if (manager_) manager_->UpdateGatewayStatus(status);
}

void TrunkCommands::OnFreeswitchShutdown() {
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::update_gateway_status_ - " << IntercomOmbrelManager::kGatewayName
                                                                    << " gateway status: OFFLINE");
  // The flag is cleared so that, after FreeSWITCH returns, OfferGateway knows the gateway must be
  // offered again.
  gateway_served_ = false;
  UpdateGatewayStatus(OFFLINE);
}

void TrunkCommands::OnFreeswitchAttached() {
  // FreeSWITCH asked for its gateways when its profile started, before the
  // agent saw it running, and was told there were none.
  gateway_served_ = false;
  QueueApiCommand("sofia profile external rescan");
}

void TrunkCommands::OnTimer(qv::ID::Timer id) {
  if (manager_) manager_->OnTimer(id);
}

qv::XmlNode::Ptr TrunkCommands::GatewaysDocument() {
  // FreeSWITCH takes the gateway only with credentials that hold, and asks
  // for it only while it runs.
  if (!manager_ || !manager_->IsTokenValid() || !agent_.events().freeswitch_running()) return nullptr;
  fsxml::Directory directory(agent_.GetSipProxyIP());
  directory.AddUser(IntercomOmbrelManager::kGatewayName)
      ->AddGateway(std::make_shared<fsxml::Gateway>(manager_->ToXml()));
  // Once the gateway document is served, later OfferGateway calls do nothing until an attach or a
  // shutdown clears the flag.
  gateway_served_ = true;
  return directory.ToXml();
}

void TrunkCommands::OfferGateway() {
  // A FreeSWITCH that starts later fetches the gateway when the link
  // attaches; one that asked before the token came fetches it once now,
  // with the access lists that now hold the located server.
  if (!agent_.events().freeswitch_running() || gateway_served_) return;
  LOG4CPLUS_INFO(Log(),
                 "IntercomAgent::OfferGateway - FreeSWITCH runs without the trunk's gateway: rescanning");
  QueueApiCommand("reloadacl");
  QueueApiCommand("sofia profile external rescan");
}

std::string TrunkCommands::Realm() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return realm_;
}

std::string TrunkCommands::SipHost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sip_host_;
}

qv::ID::Timer TrunkCommands::AddTimer(std::uint32_t interval, int unit, bool repeat) {
  return agent_.AddTimer(interval, unit, repeat);
}

void TrunkCommands::KillTimer(qv::ID::Timer& id) {
  agent_.KillTimer(id, true);
}

// The registration state is published as the agent variable kGatewayRegisteredVariable.
void TrunkCommands::SetGatewayRegistered(bool registered) {
  agent_.ChangeMyVariable(kGatewayRegisteredVariable, registered);
}

void TrunkCommands::SendDataToUI(const qv::XmlNode::Ptr& node) {
  agent_.SendDataToUI(node);
}

void TrunkCommands::RecordGWStatusMetric(const std::string& status) {
  agent_.metrics().RecordGWStatusMetric(status);
}

void TrunkCommands::QueueApiCommand(const std::string& command) {
  agent_.patron().queue_command(command);
}

// realm_ and sip_host_ change together under the lock; the agent's proxy realm is updated after
// the lock is released.
void TrunkCommands::UpdateRealm(const std::string& sipServer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    realm_ = sipServer;
    if (manager_) sip_host_ = manager_->GetSipHost();
  }
  agent_.update_intercomproxy_realm_(sipServer);
}

std::string TrunkCommands::CommonName() const {
  return qv::CommonName::GetCommonName();
}

// The override file setting is read from the host configuration on each call rather than kept.
std::string TrunkCommands::OverrideGatewayFile() const {
  return DocumentSettings::From(qv::GetKestrin().GetConfigManager()).overrideGatewayFile;
}

}  // namespace qv_videointercom
