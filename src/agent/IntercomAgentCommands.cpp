// The command table and the small handlers that belong to the agent itself.

#include <climits>
#include <cstdint>
#include <optional>

#include "agent/IntercomAgent.h"
#include "agent/MessageParams.h"
#include "agent/TrunkCommands.h"
#include "directory/DirectoryReports.h"
#include "directory/SipIdentity.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

using ReplyHandler = IIntercomAgent::Reply (IntercomAgent::*)(const qv::ICmdMessage&);

void LogUnavailable(const char* name) {
  LOG4CPLUS_WARN(Log(), "IntercomAgent::RegisterCommands - " << name << " is not available in this version");
}

}  // namespace

void IntercomAgent::RegisterCommands() {
  QVBaseAgentDriver::RegisterCommands();
  auto ui = [this](const char* name, ReplyHandler handler) {
    RegisterUICmd(name,
                  [this, handler](const qv::ICmdMessage& message) { return (this->*handler)(message); });
  };
  auto cmd = [this](const char* name, void (IntercomAgent::*handler)(const qv::ICmdMessage&)) {
    RegisterCmd1(name, [this, handler](const qv::ICmdMessage& message) { (this->*handler)(message); });
  };
  // A command whose handler builds a reply that nobody reads.
  auto cmd_reply_dropped = [this](const char* name, ReplyHandler handler) {
    RegisterCmd1(name, [this, handler](const qv::ICmdMessage& message) { (this->*handler)(message); });
  };
  // Names of features this build does not offer yet: the caller learns so
  // (a UI request fails) and the log says which.
  auto ui_unavailable = [this](const char* name) {
    RegisterUICmd(name, [name](const qv::ICmdMessage&) {
      LogUnavailable(name);
      return FailReply();
    });
  };
  auto cmd_unavailable = [this](const char* name) {
    RegisterCmd1(name, [name](const qv::ICmdMessage&) { LogUnavailable(name); });
  };
  // The cloud trunk's commands, answered by the class that owns it.
  auto trunk_ui = [this](const char* name, Reply (TrunkCommands::*handler)(const qv::ICmdMessage&)) {
    RegisterUICmd(name,
                  [this, handler](const qv::ICmdMessage& message) { return (*trunk_.*handler)(message); });
  };
  auto trunk_cmd = [this](const char* name, void (TrunkCommands::*handler)(const qv::ICmdMessage&)) {
    RegisterCmd1(name, [this, handler](const qv::ICmdMessage& message) { (*trunk_.*handler)(message); });
  };

  ui("GET_PROXY_SERVER", &IntercomAgent::OnReqGetProxyServer);
  cmd("SET_PROXY_SERVER", &IntercomAgent::OnCmdSetProxyServer);
  ui_unavailable("GET_COMSRVIP");
  cmd_unavailable("SET_COMSRVIP");
  ui("GET_ACL_ADDRS", &IntercomAgent::OnReqGetAclAddrs);
  ui("GET_TIMEOUT", &IntercomAgent::OnReqGetTimeout);
  cmd("SET_TIMEOUT", &IntercomAgent::OnCmdSetTimeout);
  ui("GET_STRICT", &IntercomAgent::OnReqGetStrict);
  cmd("SET_STRICT", &IntercomAgent::OnCmdSetStrict);
  ui("GET_DEVICES", &IntercomAgent::OnReqGetDevices);
  cmd("SET_DEVICES", &IntercomAgent::OnCmdSetDevices);
  ui("GET_EXDEVICES", &IntercomAgent::OnReqGetExDevices);
  ui("GET_GROUPS", &IntercomAgent::OnReqGetGroups);
  cmd_reply_dropped("GET_GROUP_DEVICES", &IntercomAgent::OnReqGetGroupDevices);
  cmd("SET_GROUP_DEVICES", &IntercomAgent::OnCmdSetGroupDevices);
  cmd_reply_dropped("GET_GROUP_RING_TYPE", &IntercomAgent::OnCmdGetGroupRingType);
  cmd("SET_GROUP_RING_TYPE", &IntercomAgent::OnCmdSetGroupRingType);
  ui("GET_COMMSERVER_MODE", &IntercomAgent::OnReqGetCommserverMode);
  cmd_unavailable("SET_COMMSERVER_MODE");
  ui_unavailable("GET_COMMSERVER_ADDRESS");
  cmd_unavailable("SET_COMMSERVER_ADDRESS");
  ui("GET_COMMSERVER_CONTROLLERS", &IntercomAgent::OnReqGetCommserverControllers);
  cmd_unavailable("ADD_COMMSERVER_CONTROLLER");
  cmd_unavailable("EDIT_COMMSERVER_CONTROLLER");
  cmd_unavailable("REMOVE_COMMSERVER_CONTROLLER");
  ui_unavailable("GET_COMMSERVER_EVENTS");
  cmd_unavailable("ADD_COMMSERVER_EVENT");
  cmd_unavailable("EDIT_COMMSERVER_EVENT");
  cmd_unavailable("REMOVE_COMMSERVER_EVENT");
  cmd_unavailable("SEND_REMOTE_EVENT");
  ui_unavailable("GET_SNAPSHOT_UPLOADER_ENABLED");
  cmd_unavailable("SET_SNAPSHOT_UPLOADER_ENABLED");
  ui("GET_STATE_LIST", &IntercomAgent::OnReqGetStateList);
  ui("GET_DEVICE_LIST", &IntercomAgent::OnReqGetDeviceList);
  ui("GET_EXDEVICE_LIST", &IntercomAgent::OnReqGetExDeviceList);
  ui("GET_ENDPOINT_LIST", &IntercomAgent::OnReqGetEndpointList);
  ui("CREATE_GROUP", &IntercomAgent::OnReqCreateGroup);
  ui("CREATE_CUSTOM_GROUP", &IntercomAgent::OnReqCreateCustomGroup);
  ui("RENAME_GROUP", &IntercomAgent::OnReqRenameGroup);
  ui("COPY_GROUP", &IntercomAgent::OnReqCopyGroup);
  ui("DELETE_GROUP", &IntercomAgent::OnReqDeleteGroup);
  ui("ADD_DEVICE_TO_GROUP", &IntercomAgent::OnReqAddDeviceToGroup);
  ui("DELETE_DEVICE_FROM_GROUP", &IntercomAgent::OnReqDeleteDeviceFromGroup);
  ui("SET_GROUP_STATE", &IntercomAgent::SetGroupState);
  ui("ADD_EXDEVICE", &IntercomAgent::OnReqAddExDevice);
  ui("EDIT_EXDEVICE", &IntercomAgent::OnReqEditExDevice);
  ui("REMOVE_EXDEVICE", &IntercomAgent::OnReqRemoveExDevice);
  ui("ADD_MOBILE_USER", &IntercomAgent::OnReqAddMobileUser);
  ui("SETUP_MOBILE_USER", &IntercomAgent::OnReqSetupMobileUser);
  cmd("SET_MOBILE_STATE", &IntercomAgent::OnCmdSetMobileState);
  cmd("CUSTOM_BUTTON_PRESSED", &IntercomAgent::OnCmdCustomButtonPressed);
  cmd("CUSTOM_BUTTON_RELEASED", &IntercomAgent::OnCmdCustomButtonReleased);
  trunk_cmd("GatewayChanged", &TrunkCommands::OnCmdGatewayChanged);
  trunk_ui("GetGatewayStatus", &TrunkCommands::OnReqGetGatewayStatus);
  trunk_cmd("GatewaySrtp", &TrunkCommands::OnCmdGatewaySrtp);
  trunk_ui("GetGatewaySrtp", &TrunkCommands::OnReqGetGatewaySrtp);
  trunk_cmd("GatewayTls", &TrunkCommands::OnCmdGatewayTls);
  trunk_ui("GetGatewayTls", &TrunkCommands::OnReqGetGatewayTls);
  ui("getSipProxyIP", &IntercomAgent::OnReqGetSipProxyIP);
  ui("setSipProxyIP", &IntercomAgent::OnReqSetSipProxyIP);
  trunk_ui("getFSGateways", &TrunkCommands::OnReqGetFSGateways);
  ui("addUser", &IntercomAgent::OnReqAddUser);
  ui("getUser", &IntercomAgent::OnReqGetUser);
  ui("eraseUser", &IntercomAgent::OnReqEraseUser);
  ui("getSipUserGroup", &IntercomAgent::OnReqGetSipUserGroup);
  ui("applySIPProxyChanges", &IntercomAgent::OnReqApplySIPProxyChanges);
}

IIntercomAgent::Reply IntercomAgent::OnReqGetAclAddrs(const qv::ICmdMessage&) {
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
  if (text.empty()) return;
  // "12abc" reads as 12; a text without a leading number, or a negative
  // one, is no timeout and changes nothing.
  const std::optional<std::int64_t> timeout = qv::ParseLeadingInt64(text);
  if (!timeout || *timeout < 0) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetTimeout - Ignoring timeout \"" << text << "\"");
    return;
  }
  popup_timeout_ = *timeout > INT_MAX ? INT_MAX : static_cast<int>(*timeout);
  notify_devices_("PopupTimeoutChanged", static_cast<int>(GetDeviceId()), popup_timeout_);
  for (const auto& device : sip_devices_.Devices()) {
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
  const std::optional<bool> strict = BoolParam(message, "use_strict_security");
  if (!strict) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetStrict - use_strict_security is missing or not a boolean");
    return;
  }
  if (*strict == use_strict_security_) return;
  use_strict_security_ = *strict;
  // FreeSWITCH reloads its SIP module and forgets the documents that read the flag.
  event_socket_patron_->queue_command("reload mod_sofia");
  event_socket_patron_->queue_command("xml_flush_cache");
}

void IntercomAgent::OnCmdSetDevices(const qv::ICmdMessage& message) {
  const std::string xml = message.GetParamString("xml");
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
