/*
 * Wires the comm server's manager, its host command handlers and its FreeSWITCH event handlers
 * into the agent, and carries the comm server's saved state across start-up. Restore puts the
 * saved "commserver" section in saved_state_, or builds one from an older state's two plain
 * values. Prepare then hands that state to the manager's LateInitialize; when Prepare cannot
 * finish, the board's controller_named callback does so later. Until the manager is initialized,
 * Save writes saved_state_ back unchanged. The manager is shared by the command object, the event
 * object and the board's callbacks, and the reload timer reaches the event object through OnTimer.
 */
#include "commserver/CommserverFeature.h"

#include "directory/CommserverMode.h"
#include "eventlink/AgentMetrics.h"
#include "feature/StateReader.h"
#include "kestrin/Log.h"

// Log lines keep the agent's fixed texts, prefix included ("IntercomAgent::"
// and the operation), which operators' tools match.

namespace qv_videointercom {
namespace {

qv::XmlNode::Ptr DisabledCommserverState() {
  auto state = qv::CreateXmlNode("commserver");
  state->AddChild("mode", "Disabled");
  state->AddChild("controllers");
  state->AddChild("events");
  return state;
}

}  // namespace

CommserverFeature::CommserverFeature(AgentContext& context)
    : context_(context), manager_(std::make_shared<CommserverManager>(context.SharedLink())) {
  // The hooks give the command object what it needs from the agent: the board's name and address,
  // device notices, the mode metric and the UI. keep_use_server writes legacy_enabled_, so later
  // GET_ACL_ADDRS replies report the value it was given.
  CommserverCommands::Hooks hooks;
  hooks.controller_name = [&context] { return context.board.controller_name(); };
  hooks.own_address = [&context] { return context.board.controller_address(); };
  hooks.notify_devices = [&context](const std::string& name) { context.board.notify_drivers(name, -1, -1); };
  hooks.record_mode_metric = [this] { record_mode_metric_(); };
  hooks.send_to_ui = [&context](const qv::XmlNode::Ptr& node) { context.host.SendDataToUI(node); };
  hooks.keep_use_server = [this](bool useServer) { legacy_enabled_ = useServer; };
  hooks.message_from_xml = [&context](const std::string& xml) {
    return context.host.CreateCommandMessageFromXml(xml);
  };
  commands_ = std::make_unique<CommserverCommands>(*manager_, std::move(hooks));
  events_ = std::make_unique<CommserverEvents>(context.host, *manager_, context.link);
  // From here on the dispatcher can call into the event object, which reads the manager's mode on
  // each event.
  events_->Register(context.events);

  FeatureBoard& board = context.board;
  // The board sees a snapshot of mode, address and controllers through View, not the manager
  // itself.
  board.commserver = [this] { return manager_->View(); };
  board.commserver_mode_reply = [this](const qv::ICmdMessage& message) {
    return commands_->OnReqGetCommserverMode(message);
  };
  board.commserver_controllers_reply = [this](const qv::ICmdMessage& message) {
    return commands_->OnReqGetCommserverControllers(message);
  };
  // Prepare's LateInitialize returns without initializing when the saved mode is Server and the
  // controller name is still "NA". This callback retries it once a name is known, and it refreshes
  // the mode metric either way.
  board.controller_named = [this] {
    // Replaying the state saved at start-up over a running manager would undo
    // every change made since.
    if (!manager_->IsInitialized()) manager_->LateInitialize(saved_state_, context_.board.controller_name());
    record_mode_metric_();
  };
}

CommserverFeature::~CommserverFeature() = default;

void CommserverFeature::RegisterCommands() {
  AgentContext& c = context_;
  CommserverCommands* commands = commands_.get();
  // Every handler below belongs to the command object, except GET_ACL_ADDRS, which answers from
  // this feature's legacy values.
  c.Request("GET_COMSRVIP", commands, &CommserverCommands::OnReqGetComSrvIp);
  c.Command("SET_COMSRVIP", commands, &CommserverCommands::OnCmdSetComSrvIp);
  c.Request("GET_ACL_ADDRS", this, &CommserverFeature::OnReqGetAclAddrs);
  c.Request("GET_COMMSERVER_MODE", commands, &CommserverCommands::OnReqGetCommserverMode);
  c.Command("SET_COMMSERVER_MODE", commands, &CommserverCommands::OnReqSetCommserverMode);
  c.Request("GET_COMMSERVER_ADDRESS", commands, &CommserverCommands::OnReqGetCommserverAddress);
  c.Command("SET_COMMSERVER_ADDRESS", commands, &CommserverCommands::OnReqSetCommserverAddress);
  c.Request("GET_COMMSERVER_CONTROLLERS", commands, &CommserverCommands::OnReqGetCommserverControllers);
  c.Command("ADD_COMMSERVER_CONTROLLER", commands, &CommserverCommands::OnReqAddCommserverController);
  c.Command("EDIT_COMMSERVER_CONTROLLER", commands, &CommserverCommands::OnReqEditCommserverController);
  c.Command("REMOVE_COMMSERVER_CONTROLLER", commands, &CommserverCommands::OnReqRemoveCommserverController);
  c.Request("GET_COMMSERVER_EVENTS", commands, &CommserverCommands::OnReqGetCommserverEvents);
  c.Command("ADD_COMMSERVER_EVENT", commands, &CommserverCommands::OnReqAddCommserverEvent);
  c.Command("EDIT_COMMSERVER_EVENT", commands, &CommserverCommands::OnReqEditCommserverEvent);
  c.Command("REMOVE_COMMSERVER_EVENT", commands, &CommserverCommands::OnReqRemoveCommserverEvent);
  c.Command("SEND_REMOTE_EVENT", commands, &CommserverCommands::OnReqSendRemoteEvent);
}

qv::XmlNode::Ptr CommserverFeature::OnReqGetAclAddrs(const qv::ICmdMessage&) {
  auto reply = qv::CreateXmlNode("acls");
  auto server = reply->AddChild("comServer");
  server->AddChild("useServer", legacy_enabled_);
  server->AddChild("ipAddress", legacy_address_);
  const std::string host = context_.board.trunk_sip_host();
  // The gateway element is left out when the trunk has no SIP host.
  if (!host.empty()) reply->AddChild("gateway")->AddChild("ipHostname", host);
  return reply;
}

void CommserverFeature::Restore(const qv::XmlNode& state, StateReader& read) {
  // The legacy values are read whatever the state's version, since GET_ACL_ADDRS still answers
  // with them.
  read.Bool("comsrv_enabled", legacy_enabled_);
  read.Text("comsrv_ipaddr", legacy_address_);
  if (read.Section("commserver")) {
    saved_state_ = state.GetChild("commserver")->Clone();
  } else if (state.ChildExists("comsrv_enabled")) {
    // A state of an older version: the two plain values become the manager's.
    if (legacy_address_.empty()) {
      // saved_state_ is left as it was; if it is still null, LateInitialize disables the comm
      // server.
      LOG4CPLUS_ERROR(Log(), "IntercomAgent::restore_state_: Commserver address is missing.");
    } else {
      // The values are written into the manager and read back through GetState, so the converted
      // section has the same form as a current one. With comsrv_enabled false, the mode is not set
      // here.
      manager_->SetAddress(legacy_address_);
      if (legacy_enabled_) manager_->SetMode(Client);
      saved_state_ = manager_->GetState();
    }
  } else {
    // A state with neither form gets an explicit Disabled section with empty lists.
    saved_state_ = DisabledCommserverState();
  }
}

void CommserverFeature::Save(qv::XmlNode& state) const {
  // Until the manager has applied the saved state, that state is the truth.
  const bool applied = manager_->IsInitialized() || !saved_state_;
  // Example: after Restore but before Prepare, saved_state_ is set and the manager is not
  // initialized, so the saved section is written again instead of the manager's state.
  state.AddChild(applied ? manager_->GetState() : saved_state_->Clone());
}

bool CommserverFeature::Prepare() {
  // LateInitialize may leave the manager uninitialized (Server mode with controller name "NA");
  // Prepare still reports success, and controller_named finishes the work later.
  manager_->LateInitialize(saved_state_, context_.board.controller_name());
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Comm Server Mode("
                             << CommserverModeText(manager_->GetMode()) << ") determined.");
  record_mode_metric_();
  return true;
}

void CommserverFeature::Stop() {
  events_->Stop();
  // In server mode the system STUN server is switched off on stop; in other modes it is left as it
  // is.
  if (manager_->GetMode() == Server) manager_->SendSysmanCommand("disable stunserver", "");
}

bool CommserverFeature::OnTimer(qv::ID::Timer id) {
  // True only for the comm server's reload timer, so the caller can offer other ids elsewhere.
  return events_->OnTimerExpired(id);
}

void CommserverFeature::Status(qv::XmlNode& status) const {
  status.AddChild("commserver")->SetAttribute("mode", CommserverModeText(manager_->GetMode()));
}

void CommserverFeature::record_mode_metric_() {
  // GetCSModeString gives "Client", "Server" or "Disabled", and "Not Set" for any other value.
  context_.metrics.RecordCSModeMetric(GetCSModeString(manager_->GetMode()));
}

}  // namespace qv_videointercom
