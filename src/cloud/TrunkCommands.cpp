/*
 * Implements the agent's trunk feature. The constructor publishes getters for the realm, the SIP
 * host and the gateway document on the feature board, and subscribes to FreeSWITCH gateway and
 * link events. Create builds the IntercomOmbrelManager over the cloud web services; the host
 * commands and requests forward to that manager and answer FailReply while there is none. The
 * ITrunkHost overrides give the manager the host's timers, variable, user interfaces, metrics and
 * FreeSWITCH command queue, while gateway_served_ records whether FreeSWITCH has fetched the
 * gateway document since it last started.
 */
#include "cloud/TrunkCommands.h"

#include "esl/Event.h"

#include <functional>
#include <optional>
#include <utility>

#include "cloud/IntercomOmbrelManager.h"
#include "cloud/WebServices.h"
#include "directory/DirectoryReports.h"
#include "eventlink/AgentMetrics.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/event_socket_patron.h"
#include "feature/MessageParams.h"
#include "fsconfig/DocumentSources.h"
#include "fsxml/Directory.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"

// Log lines keep the agent's fixed texts, prefix included ("IntercomAgent::"
// and the operation), which operators' tools match.

namespace qv_videointercom {
namespace {

// Renders a flag as the text "true" or "false" under the given element name, as the GetGatewayTls
// and GetGatewaySrtp replies need.
qv::XmlNode::Ptr BoolReply(const char* name, bool value) {
  return qv::CreateXmlNode(name, value ? "true" : "false");
}

}  // namespace

TrunkCommands::TrunkCommands(AgentContext& context) : context_(context) {
  FeatureBoard& board = context.board;
  board.trunk_realm = [this] { return Realm(); };
  board.trunk_sip_host = [this] { return SipHost(); };
  board.trunk_gateways = [this] { return GatewaysDocument(); };
  register_event_handlers_();
}

void TrunkCommands::register_event_handlers_() {
  EventDispatcher& events = context_.events;
  // Where the trunk learns its gateway's registration state.
  auto gatewayEvent = [this](const esl::Event& event, const std::string&) {
    // An event that TrunkGatewayStatus cannot turn into a status yields no value and is ignored,
    // so only the trunk gateway's states reach the manager.
    const std::optional<GatewayStatus> status = TrunkGatewayStatus(event);
    if (!status) return;
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::update_gateway_status_ - "
                               << kTrunkGateway << " gateway status: " << GatewayStatusText(*status));
    UpdateGatewayStatus(*status);
  };
  events.on_custom("sofia::gateway_state", gatewayEvent);
  events.on_custom("sofia::gateway_add", gatewayEvent, false);
  events.on_link_state([this](bool running, bool changed) {
    // At every attach, now that the agent sees FreeSWITCH running, it
    // fetches the trunk's gateway.
    if (running) OnFreeswitchAttached();
    // Shutdown is acted on only when the state changed to not running, so a repeated stopped
    // report does not reset the gateway twice.
    if (changed && !running) OnFreeswitchShutdown();
  });
}

void TrunkCommands::Initialize() {
  Create();
}

void TrunkCommands::RegisterVariables() {
  // The variable starts at "False" and only changes when the manager reports a registration
  // through SetGatewayRegistered.
  context_.host.VmAdd(kGatewayRegisteredVariable, "GATEWAY_REGISTERED", 4, "False", true, false, "");
}

void TrunkCommands::RegisterCommands() {
  AgentContext& c = context_;
  c.Command("GatewayChanged", this, &TrunkCommands::OnCmdGatewayChanged);
  c.Request("GetGatewayStatus", this, &TrunkCommands::OnReqGetGatewayStatus);
  c.Command("GatewaySrtp", this, &TrunkCommands::OnCmdGatewaySrtp);
  c.Request("GetGatewaySrtp", this, &TrunkCommands::OnReqGetGatewaySrtp);
  c.Command("GatewayTls", this, &TrunkCommands::OnCmdGatewayTls);
  c.Request("GetGatewayTls", this, &TrunkCommands::OnReqGetGatewayTls);
  c.Request("getFSGateways", this, &TrunkCommands::OnReqGetFSGateways);
}

void TrunkCommands::Stop() {
  // Stop and the destructor both end in Destroy; resetting an already empty manager_ does nothing,
  // so calling both is harmless.
  Destroy();
}

void TrunkCommands::Status(qv::XmlNode& status) const {
  auto trunk = status.AddChild("trunk");
  trunk->SetAttribute("status", StatusText());
  const std::string realm = Realm();
  if (!realm.empty()) trunk->SetAttribute("realm", realm);
}

TrunkCommands::~TrunkCommands() {
  Destroy();
}

void TrunkCommands::Create() {
  // A second call keeps the existing manager and its token state rather than building a new one.
  if (manager_) return;
  qv::Kestrin& host = qv::GetKestrin();
  // Token results run on the agent's work queue, like everything else the
  // manager does; the queue is looked up at each result, as the pool that
  // serves it may change.
  auto dispatch = [device = context_.host.GetDeviceId()](std::function<void()> work) {
    qv::GetKestrin().GetQueue(device).Post(std::move(work));
  };
  manager_ = std::make_shared<IntercomOmbrelManager>(
      *this, WebServices::Create(std::move(dispatch), WebServicesSettings::FromHost(host)));
}

void TrunkCommands::Start() {
  // Without a prior Create there is no manager, and Start asks for no token.
  if (manager_) manager_->RenewAuthToken();
}

void TrunkCommands::Destroy() {
  manager_.reset();
}

void TrunkCommands::OnCmdGatewayChanged(const qv::ICmdMessage&) {
  // The user interfaces are told first; then FreeSWITCH is queued to reload its access lists and
  // to restart the external profile with fresh XML, in that order.
  SendDataToUI(qv::CreateXmlNode("GATEWAY_CHANGED"));
  QueueApiCommand("reloadacl");
  QueueApiCommand("sofia profile external restart reloadxml");
}

void TrunkCommands::OnCmdGatewayTls(const qv::ICmdMessage& message) {
  const std::optional<bool> tls = BoolParam(message, "tls");
  // A missing or non-boolean value is logged and ignored, and the manager's TLS setting stays as
  // it was; the SRTP command below follows the same rule.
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
  // Each of these requests answers FailReply until Create has made the manager, and again after
  // Destroy has released it.
  if (!manager_) return FailReply();
  const char* text = GatewayStatusText(manager_->GetStatus());
  LOG4CPLUS_INFO(Log(), "IntercomAgent::OnReqGetGatewayStatus - STATUS: " << text);
  return qv::CreateXmlNode("gateway_status", text);
}

std::string TrunkCommands::StatusText() const {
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
  // Cleared so that, once FreeSWITCH runs again, OfferGateway knows it no longer holds the gateway
  // and rescans.
  gateway_served_ = false;
  UpdateGatewayStatus(OFFLINE);
}

void TrunkCommands::OnFreeswitchAttached() {
  // FreeSWITCH asked for its gateways when its profile started, before the
  // agent saw it running, and was told there were none.
  gateway_served_ = false;
  // The rescan makes the external profile fetch its gateways again, and GatewaysDocument can now
  // answer with the trunk's gateway if the token holds.
  QueueApiCommand("sofia profile external rescan");
}

bool TrunkCommands::OnTimer(qv::ID::Timer id) {
  // The trunk is asked last: every timer no other feature owns.
  if (manager_) manager_->OnTimer(id);
  return false;
}

qv::XmlNode::Ptr TrunkCommands::GatewaysDocument() {
  // FreeSWITCH takes the gateway only with credentials that hold, and asks
  // for it only while it runs.
  if (!manager_ || !manager_->IsTokenValid() || !context_.events.freeswitch_running()) return nullptr;
  fsxml::Directory directory(context_.home.domain);
  directory.AddUser(IntercomOmbrelManager::kGatewayName)
      ->AddGateway(std::make_shared<fsxml::Gateway>(manager_->ToXml()));
  // Set only when a document is actually returned; a null answer leaves it false, so a later
  // OfferGateway still rescans.
  gateway_served_ = true;
  return directory.ToXml();
}

void TrunkCommands::OfferGateway() {
  // A FreeSWITCH that starts later fetches the gateway when the link
  // attaches; one that asked before the token came fetches it once now,
  // with the access lists that now hold the located server.
  if (!context_.events.freeswitch_running() || gateway_served_) return;
  LOG4CPLUS_INFO(Log(),
                 "IntercomAgent::OfferGateway - FreeSWITCH runs without the trunk's gateway: rescanning");
  QueueApiCommand("reloadacl");
  QueueApiCommand("sofia profile external rescan");
}

std::string TrunkCommands::Realm() const {
  // Realm and SipHost return copies taken under mutex_, because other threads read them while
  // UpdateRealm writes on the work queue.
  std::lock_guard<std::mutex> lock(mutex_);
  return realm_;
}

std::string TrunkCommands::SipHost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sip_host_;
}

qv::ID::Timer TrunkCommands::AddTimer(std::uint32_t interval, int unit, bool repeat) {
  return context_.host.AddTimer(interval, unit, repeat);
}

void TrunkCommands::KillTimer(qv::ID::Timer& id) {
  context_.host.KillTimer(id, true);
}

void TrunkCommands::SetGatewayRegistered(bool registered) {
  context_.host.ChangeMyVariable(kGatewayRegisteredVariable, registered);
}

void TrunkCommands::SendDataToUI(const qv::XmlNode::Ptr& node) {
  context_.host.SendDataToUI(node);
}

void TrunkCommands::RecordGWStatusMetric(const std::string& status) {
  context_.metrics.RecordGWStatusMetric(status);
}

void TrunkCommands::QueueApiCommand(const std::string& command) {
  context_.link.queue_command(command);
}

void TrunkCommands::UpdateRealm(const std::string& sipServer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    realm_ = sipServer;
    // realm_ and sip_host_ are written under one lock; with no manager, sip_host_ keeps its
    // previous value.
    if (manager_) sip_host_ = manager_->GetSipHost();
  }
  // apply_realm runs after the lock is released; a board callback that calls Realm() would
  // otherwise deadlock on the non-recursive mutex_.
  context_.board.apply_realm(sipServer);
}

std::string TrunkCommands::CommonName() const {
  return qv::CommonName::GetCommonName();
}

std::string TrunkCommands::OverrideGatewayFile() const {
  // Read from the configuration manager at each call, so a changed setting is seen at the next
  // gateway build.
  return DocumentSettings::From(qv::GetKestrin().GetConfigManager()).overrideGatewayFile;
}

}  // namespace qv_videointercom
