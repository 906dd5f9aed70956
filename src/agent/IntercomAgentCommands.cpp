// The command table and the small handlers that belong to the agent itself.

#include <climits>
#include <cstdint>
#include <optional>

#include "agent/CommserverCommands.h"
#include "agent/IntercomAgent.h"
#include "agent/MessageParams.h"
#include "agent/SnapshotCommands.h"
#include "agent/TrunkCommands.h"
#include "directory/DirectoryReports.h"
#include "directory/SipIdentity.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// |handler| of |object|: the agent itself or one of its handler objects.
template <typename Object, typename Handler>
auto Bound(Object* object, Handler handler) {
  // The lambda holds copies of the object pointer and the member pointer, so the object must
  // outlive the registered command. It returns whatever the handler returns: a Reply for requests,
  // nothing for one-way commands.
  return [object, handler](const qv::ICmdMessage& message) { return (object->*handler)(message); };
}
// A table entry names a handler of the agent, or a handler object and its handler.
template <typename Handler>
auto Target(IntercomAgent* agent, Handler handler) {
  // Overload choice goes by the number of trailing arguments. ui("GET_STRICT",
  // &IntercomAgent::OnReqGetStrict) has one and binds to the agent. ui("GET_TIMEOUT", api,
  // &AgentInterface::OnReqGetTimeout) has two, binds to api and ignores the agent.
  return Bound(agent, handler);
}
template <typename Object, typename Handler>
auto Target(IntercomAgent*, Object* object, Handler handler) {
  return Bound(object, handler);
}

}  // namespace

void IntercomAgent::RegisterCommands() {
  // The base driver's commands are registered before any of the agent's own.
  QVBaseAgentDriver::RegisterCommands();
  // ui forwards its trailing arguments to Target, and the handler's Reply goes back through
  // RegisterUICmd to the caller.
  auto ui = [this](const char* name, auto... target) { RegisterUICmd(name, Target(this, target...)); };
  auto cmd = [this](const char* name, auto... target) {
    // The bound call is wrapped in a lambda that discards any return value. This lets a handler
    // returning a Reply also be registered as a one-way command.
    RegisterCmd1(name, [bound = Target(this, target...)](const qv::ICmdMessage& message) { bound(message); });
  };
  // A command whose handler builds a reply that nobody reads.
  auto cmdReplyDropped = cmd;
  // These are raw pointers into directory_handlers_, so construct_directory_ must have run before
  // RegisterCommands. The registered handlers point at those objects for as long as the commands
  // exist.
  ReportCommands* reports = &directory_handlers_->reports;
  GroupCommands* groupCommands = &directory_handlers_->groups;
  DeviceCommands* deviceCommands = &directory_handlers_->devices;
  AgentInterface* api = &directory_handlers_->api;
  // The communication server's commands live in their own handler class.
  using CommserverReply = IIntercomAgent::Reply (CommserverCommands::*)(const qv::ICmdMessage&);
  // The lambdas below capture this reference, so the object is fixed at registration.
  // commserver_commands_ must keep that same object alive while commands can arrive.
  CommserverCommands& commserver = *commserver_commands_;
  auto csUi = [this, &commserver](const char* name, CommserverReply handler) {
    RegisterUICmd(name, [&commserver, handler](const qv::ICmdMessage& message) {
      return (commserver.*handler)(message);
    });
  };
  auto csCmd = [this, &commserver](const char* name, CommserverReply handler) {
    RegisterCmd1(name,
                 [&commserver, handler](const qv::ICmdMessage& message) { (commserver.*handler)(message); });
  };
  // The cloud trunk's commands, answered by the class that owns it.
  auto trunkUi = [this](const char* name, Reply (TrunkCommands::*handler)(const qv::ICmdMessage&)) {
    // Unlike commserver, trunk_ is dereferenced at each call rather than at registration, so
    // whichever trunk object is current when the command arrives answers it.
    RegisterUICmd(name,
                  [this, handler](const qv::ICmdMessage& message) { return (*trunk_.*handler)(message); });
  };
  auto trunkCmd = [this](const char* name, void (TrunkCommands::*handler)(const qv::ICmdMessage&)) {
    RegisterCmd1(name, [this, handler](const qv::ICmdMessage& message) { (*trunk_.*handler)(message); });
  };

  ui("GET_PROXY_SERVER", &IntercomAgent::OnReqGetProxyServer);
  cmd("SET_PROXY_SERVER", &IntercomAgent::OnCmdSetProxyServer);
  csUi("GET_COMSRVIP", &CommserverCommands::OnReqGetComSrvIp);
  // SET_COMSRVIP is registered directly, without csCmd, calling the handler straight on the
  // commserver object. Any return value is dropped.
  RegisterCmd1("SET_COMSRVIP",
               [&commserver](const qv::ICmdMessage& message) { commserver.OnCmdSetComSrvIp(message); });
  ui("GET_ACL_ADDRS", &IntercomAgent::OnReqGetAclAddrs);
  // GET_TIMEOUT is answered by the interface handler object, while SET_TIMEOUT below is handled by
  // the agent itself.
  ui("GET_TIMEOUT", api, &AgentInterface::OnReqGetTimeout);
  cmd("SET_TIMEOUT", &IntercomAgent::OnCmdSetTimeout);
  ui("GET_STRICT", &IntercomAgent::OnReqGetStrict);
  cmd("SET_STRICT", &IntercomAgent::OnCmdSetStrict);
  ui("GET_DEVICES", reports, &ReportCommands::OnReqGetDevices);
  cmd("SET_DEVICES", &IntercomAgent::OnCmdSetDevices);
  ui("GET_EXDEVICES", reports, &ReportCommands::OnReqGetExDevices);
  ui("GET_GROUPS", reports, &ReportCommands::OnReqGetGroups);
  cmdReplyDropped("GET_GROUP_DEVICES", reports, &ReportCommands::OnReqGetGroupDevices);
  cmd("SET_GROUP_DEVICES", groupCommands, &GroupCommands::OnCmdSetGroupDevices);
  cmdReplyDropped("GET_GROUP_RING_TYPE", groupCommands, &GroupCommands::OnCmdGetGroupRingType);
  cmd("SET_GROUP_RING_TYPE", groupCommands, &GroupCommands::OnCmdSetGroupRingType);
  ui("GET_COMMSERVER_MODE", api, &AgentInterface::OnReqGetCommserverMode);
  csCmd("SET_COMMSERVER_MODE", &CommserverCommands::OnReqSetCommserverMode);
  csUi("GET_COMMSERVER_ADDRESS", &CommserverCommands::OnReqGetCommserverAddress);
  csCmd("SET_COMMSERVER_ADDRESS", &CommserverCommands::OnReqSetCommserverAddress);
  ui("GET_COMMSERVER_CONTROLLERS", api, &AgentInterface::OnReqGetCommserverControllers);
  csCmd("ADD_COMMSERVER_CONTROLLER", &CommserverCommands::OnReqAddCommserverController);
  csCmd("EDIT_COMMSERVER_CONTROLLER", &CommserverCommands::OnReqEditCommserverController);
  csCmd("REMOVE_COMMSERVER_CONTROLLER", &CommserverCommands::OnReqRemoveCommserverController);
  csUi("GET_COMMSERVER_EVENTS", &CommserverCommands::OnReqGetCommserverEvents);
  csCmd("ADD_COMMSERVER_EVENT", &CommserverCommands::OnReqAddCommserverEvent);
  csCmd("EDIT_COMMSERVER_EVENT", &CommserverCommands::OnReqEditCommserverEvent);
  csCmd("REMOVE_COMMSERVER_EVENT", &CommserverCommands::OnReqRemoveCommserverEvent);
  // SEND_REMOTE_EVENT is registered directly on the commserver object like SET_COMSRVIP, so no
  // reply reaches the sender.
  RegisterCmd1("SEND_REMOTE_EVENT",
               [&commserver](const qv::ICmdMessage& message) { commserver.OnReqSendRemoteEvent(message); });
  ui("GET_SNAPSHOT_UPLOADER_ENABLED", snapshots_.get(), &SnapshotCommands::OnReqGetSnapshotUploaderEnabled);
  cmd("SET_SNAPSHOT_UPLOADER_ENABLED", snapshots_.get(), &SnapshotCommands::OnCmdSetSnapshotUploaderEnabled);
  ui("GET_STATE_LIST", reports, &ReportCommands::OnReqGetStateList);
  ui("GET_DEVICE_LIST", reports, &ReportCommands::OnReqGetDeviceList);
  ui("GET_EXDEVICE_LIST", reports, &ReportCommands::OnReqGetExDeviceList);
  ui("GET_ENDPOINT_LIST", reports, &ReportCommands::OnReqGetEndpointList);
  ui("CREATE_GROUP", groupCommands, &GroupCommands::OnReqCreateGroup);
  ui("CREATE_CUSTOM_GROUP", groupCommands, &GroupCommands::OnReqCreateCustomGroup);
  ui("RENAME_GROUP", groupCommands, &GroupCommands::OnReqRenameGroup);
  ui("COPY_GROUP", groupCommands, &GroupCommands::OnReqCopyGroup);
  ui("DELETE_GROUP", groupCommands, &GroupCommands::OnReqDeleteGroup);
  ui("ADD_DEVICE_TO_GROUP", groupCommands, &GroupCommands::OnReqAddDeviceToGroup);
  ui("DELETE_DEVICE_FROM_GROUP", groupCommands, &GroupCommands::OnReqDeleteDeviceFromGroup);
  ui("SET_GROUP_STATE", groupCommands, &GroupCommands::SetGroupState);
  ui("ADD_EXDEVICE", deviceCommands, &DeviceCommands::OnReqAddExDevice);
  ui("EDIT_EXDEVICE", deviceCommands, &DeviceCommands::OnReqEditExDevice);
  ui("REMOVE_EXDEVICE", deviceCommands, &DeviceCommands::OnReqRemoveExDevice);
  ui("ADD_MOBILE_USER", deviceCommands, &DeviceCommands::OnReqAddMobileUser);
  ui("SETUP_MOBILE_USER", deviceCommands, &DeviceCommands::OnReqSetupMobileUser);
  cmd("SET_MOBILE_STATE", deviceCommands, &DeviceCommands::OnCmdSetMobileState);
  cmd("CUSTOM_BUTTON_PRESSED", reports, &ReportCommands::OnCmdCustomButtonPressed);
  cmd("CUSTOM_BUTTON_RELEASED", reports, &ReportCommands::OnCmdCustomButtonReleased);
  // The cloud trunk's commands: one-way setters go through trunkCmd, and the Get ones go through
  // trunkUi so their replies are returned.
  trunkCmd("GatewayChanged", &TrunkCommands::OnCmdGatewayChanged);
  trunkUi("GetGatewayStatus", &TrunkCommands::OnReqGetGatewayStatus);
  trunkCmd("GatewaySrtp", &TrunkCommands::OnCmdGatewaySrtp);
  trunkUi("GetGatewaySrtp", &TrunkCommands::OnReqGetGatewaySrtp);
  trunkCmd("GatewayTls", &TrunkCommands::OnCmdGatewayTls);
  trunkUi("GetGatewayTls", &TrunkCommands::OnReqGetGatewayTls);
  ui("getSipProxyIP", api, &AgentInterface::OnReqGetSipProxyIP);
  ui("setSipProxyIP", &IntercomAgent::OnReqSetSipProxyIP);
  trunkUi("getFSGateways", &TrunkCommands::OnReqGetFSGateways);
  ui("addUser", deviceCommands, &DeviceCommands::OnReqAddUser);
  ui("getUser", reports, &ReportCommands::OnReqGetUser);
  ui("eraseUser", deviceCommands, &DeviceCommands::OnReqEraseUser);
  ui("getSipUserGroup", reports, &ReportCommands::OnReqGetSipUserGroup);
  ui("applySIPProxyChanges", &IntercomAgent::OnReqApplySIPProxyChanges);
}

IIntercomAgent::Reply IntercomAgent::OnReqGetAclAddrs(const qv::ICmdMessage&) {
  // The reply is acls, holding comServer with useServer and ipAddress. A gateway element with
  // ipHostname is added only when trunk_sip_host is non-empty.
  auto reply = qv::CreateXmlNode("acls");
  auto server = reply->AddChild("comServer");
  server->AddChild("useServer", legacy_comsrv_enabled_);
  server->AddChild("ipAddress", legacy_comsrv_ipaddr_);
  const std::string host = trunk_sip_host();
  if (!host.empty()) reply->AddChild("gateway")->AddChild("ipHostname", host);
  return reply;
}

void IntercomAgent::OnCmdSetTimeout(const qv::ICmdMessage& message) {
  const std::string text = message.GetParamString("timeout");
  // A missing or empty timeout parameter changes nothing and logs no warning.
  if (text.empty()) return;
  // "12abc" reads as 12; a text without a leading number, or a negative
  // one, is no timeout and changes nothing.
  const std::optional<std::int64_t> timeout = qv::ParseLeadingInt64(text);
  // Worked cases: "30" sets 30, "12abc" sets 12, and "-5" or "abc" log a warning and keep the old
  // value.
  if (!timeout || *timeout < 0) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetTimeout - Ignoring timeout \"" << text << "\"");
    return;
  }
  // Values above INT_MAX are clamped, so "5000000000" stores INT_MAX rather than wrapping.
  popup_timeout_ = *timeout > INT_MAX ? INT_MAX : static_cast<int>(*timeout);
  // The drivers are told of the new value together with this agent's device id. Then each SIP
  // device's own driver is updated directly.
  notify_devices_("PopupTimeoutChanged", static_cast<int>(GetDeviceId()), popup_timeout_);
  for (const auto& device : sip_devices_.Devices()) {
    // Devices without a driver, and the admin user, are skipped.
    if (device->Driver() && device->SipUser() != kAdminUser)
      device->Driver()->SetPopupTimeout(popup_timeout_);
  }
}

IIntercomAgent::Reply IntercomAgent::OnReqGetStrict(const qv::ICmdMessage&) {
  auto reply = qv::CreateXmlNode("use_strict_security");
  reply->AddChild("value", use_strict_security_);
  return reply;
}

void IntercomAgent::OnCmdSetStrict(const qv::ICmdMessage& message) {
  // BoolParam yields no value when the parameter is absent or is not a boolean, and that case
  // leaves the setting untouched.
  const std::optional<bool> strict = BoolParam(message, "use_strict_security");
  if (!strict) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetStrict - use_strict_security is missing or not a boolean");
    return;
  }
  // An unchanged value returns early, so FreeSWITCH is not reloaded for nothing.
  if (*strict == use_strict_security_) return;
  use_strict_security_ = *strict;
  // FreeSWITCH reloads its SIP module and forgets the documents that read the flag.
  event_socket_patron_->queue_command("reload mod_sofia");
  event_socket_patron_->queue_command("xml_flush_cache");
}

void IntercomAgent::OnCmdSetDevices(const qv::ICmdMessage& message) {
  const std::string xml = message.GetParamString("xml");
  // An empty xml parameter is ignored silently. A malformed one only logs a warning. Reorder is
  // reached only with a parsed root.
  if (xml.empty()) return;
  auto document = qv::CreateXmlDocument(xml);
  qv::XmlNode::Ptr root = document ? document->GetRoot() : nullptr;
  if (!root) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetDevices - xml is not well-formed; order kept");
    return;
  }
  sip_devices_.Reorder(root);
}

}  // namespace qv_videointercom
