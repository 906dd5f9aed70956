/*
 * Turns host command messages into CommserverManager calls. Each handler reads its named
 * parameters and forwards them; change handlers wrap the manager's result string in a reply node
 * named after it. The device drivers are notified only when that result equals kSuccess. The hooks
 * supply the agent's controller name, own address, UI channel, notification sender and message
 * parsing, so these handlers hold no agent state of their own.
 */
#include "commserver/CommserverCommands.h"

#include "commserver/CommserverManager.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// Notification names sent to the device drivers after a successful controller or event change;
// mode and address changes pass none.
constexpr const char* kControllersChanged = "ResidenceControllersChanged";
constexpr const char* kEventsChanged = "CommServerEventListChanged";

}  // namespace

CommserverCommands::CommserverCommands(CommserverManager& manager, Hooks hooks)
    : manager_(manager), hooks_(std::move(hooks)) {}

CommserverCommands::Reply CommserverCommands::changed_(const std::string& result, const char* notification) {
  // A null notification never notifies, even on success; any other result just becomes the reply
  // without a notification.
  if (notification && result == CommserverManager::kSuccess) hooks_.notify_devices(notification);
  // The result text itself names the node, so a failure string reaches the host unchanged.
  return qv::CreateXmlNode(result);
}

CommserverCommands::Reply CommserverCommands::OnReqGetComSrvIp(const Message&) {
  return manager_.GetLegacyAddressRequest();
}

void CommserverCommands::OnCmdSetComSrvIp(const Message& message) {
  const std::string address = message.GetParamString("ipAddress");
  const bool useServer = message.GetParamBool("useServer");
  // Kept before the manager is asked, so the flag is stored even when the address request fails.
  hooks_.keep_use_server(useServer);
  if (!manager_.SetLegacyAddressRequest(address, useServer)) return;
  // Only a successful request reaches the UI; this command has no reply of its own.
  hooks_.send_to_ui(qv::CreateXmlNode("comsrv_ipaddr_changed"));
}

CommserverCommands::Reply CommserverCommands::OnReqGetCommserverMode(const Message&) {
  return manager_.GetModeRequest();
}

CommserverCommands::Reply CommserverCommands::OnReqSetCommserverMode(const Message& message) {
  const std::string result =
      manager_.SetModeRequest(message.GetParamString("mode"), hooks_.controller_name());
  // Recorded after every mode request, whether the manager accepted it or not.
  hooks_.record_mode_metric();
  return changed_(result, nullptr);
}

CommserverCommands::Reply CommserverCommands::OnReqGetCommserverAddress(const Message&) {
  return manager_.GetAddressRequest();
}

CommserverCommands::Reply CommserverCommands::OnReqSetCommserverAddress(const Message& message) {
  return changed_(manager_.SetAddressRequest(message.GetParamString("address")), nullptr);
}

CommserverCommands::Reply CommserverCommands::OnReqGetCommserverControllers(const Message&) {
  return manager_.GetControllersRequest();
}

CommserverCommands::Reply CommserverCommands::OnReqAddCommserverController(const Message& message) {
  return changed_(manager_.AddResidenceControllerRequest(message.GetParamString("data")),
                  kControllersChanged);
}

CommserverCommands::Reply CommserverCommands::OnReqEditCommserverController(const Message& message) {
  // The whole message is passed, so the manager reads whatever parameters the edit needs.
  return changed_(manager_.EditResidenceControllerRequest(message), kControllersChanged);
}

CommserverCommands::Reply CommserverCommands::OnReqRemoveCommserverController(const Message& message) {
  return changed_(manager_.RemoveResidenceControllerRequest(message.GetParamString("data")),
                  kControllersChanged);
}

CommserverCommands::Reply CommserverCommands::OnReqGetCommserverEvents(const Message&) {
  return manager_.GetEventsRequest();
}

CommserverCommands::Reply CommserverCommands::OnReqAddCommserverEvent(const Message& message) {
  return changed_(manager_.AddEventRequest(message.GetParamString("name")), kEventsChanged);
}

CommserverCommands::Reply CommserverCommands::OnReqEditCommserverEvent(const Message& message) {
  return changed_(manager_.EditEventRequest(message), kEventsChanged);
}

CommserverCommands::Reply CommserverCommands::OnReqRemoveCommserverEvent(const Message& message) {
  return changed_(manager_.RemoveEventRequest(message.GetParamString("name")), kEventsChanged);
}

void CommserverCommands::OnReqSendRemoteEvent(const Message& message) {
  const std::string name = message.GetParamString("name");
  const std::int64_t id = message.GetParamNumber("id");
  // Logged before the check below, so rejected requests also appear in the log.
  LOG4CPLUS_INFO(Log(),
                 "CommserverCommands::OnReqSendRemoteEvent: Sending remote event to comm server: name: "
                     << name << ", id: " << id);
  // The server fires nothing without both.
  if (name.empty() || id == 0) {
    LOG4CPLUS_WARN(Log(), "CommserverCommands::OnReqSendRemoteEvent: The event needs a name and an id");
    return;
  }
  // A copy: the "from" parameter is added to what is sent, not to the host's message.
  const std::string result =
      manager_.SendEventRequest(hooks_.message_from_xml(message.ToXml()), hooks_.own_address());
  // A failure is only logged, because this command returns no reply to carry it.
  if (result != CommserverManager::kSuccess)
    LOG4CPLUS_WARN(Log(), "CommserverCommands::OnReqSendRemoteEvent: Event " << name << " was not sent");
}

}  // namespace qv_videointercom
