// The interface the intercom drivers call from their own queues.

#include "endpoints/AgentInterface.h"

#include "eventlink/EventDispatcher.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

// Builds the report, group and device handlers from the same host and directory; api also receives
// this bundle, so it can reach the sibling handlers.
DirectoryHandlers::DirectoryHandlers(AgentContext& context, IntercomDirectory& directory,
                                     const int& popupTimeout)
    : reports(context.host, directory),
      groups(context.host, directory),
      devices(context.host, directory),
      api(context, directory, *this, popupTimeout) {}

// The handlers bundle is passed in rather than built here, and the host and directory go to the
// DirectoryHandler base.
AgentInterface::AgentInterface(AgentContext& context, IntercomDirectory& directory,
                               DirectoryHandlers& handlers, const int& popupTimeout)
    : DirectoryHandler(context.host, directory),
      context_(context),
      handlers_(handlers),
      popup_timeout_(popupTimeout) {}

// Runs the lookup on the agent's work queue, so the external device list is read only there, and
// yields |none| when the id is not listed; each GetExDevice getter below that reads a field is
// this template with one lambda.
template <typename T, typename Read>
T AgentInterface::exdevice_value_(qv::ID::Device id, T none, Read read) const {
  return on_queue_([this, id, &none, &read]() -> T {
    SharedExSipDevice device = directory_.ExDevices().Find(id);
    return device ? static_cast<T>(read(*device)) : none;
  });
}

// --- the SIP devices ------------------------------------------------------------

void AgentInterface::AddIntercomProxy(qv::IIntercomProxy* proxy) {
  // The null check runs inside the queued task, so a null driver is only logged there; a non-null
  // one is wrapped in a new driver-backed record for the directory.
  on_queue_([this, proxy] {
    if (!proxy) {
      LOG4CPLUS_ERROR(Log(), "AgentInterface::AddIntercomProxy - Unable to add one of the SIP devices.");
      return;
    }
    directory_.AddSipDevice(std::make_shared<SipDevice>(proxy));
  });
}

bool AgentInterface::RemoveSipDevice(qv::ID::Device id) {
  // The removal itself runs on the work queue, and its result is whatever the directory reports.
  return on_queue_([this, id] { return directory_.RemoveSipDevice(id); });
}

std::string AgentInterface::GetDeviceKey(qv::ID::Device id) {
  // An unknown id gives an empty key.
  return on_queue_([this, id] {
    SharedSipDevice device = directory_.Devices().FindById(id);
    return device ? device->Key() : std::string();
  });
}

int AgentInterface::GetDeviceIdByKey(const std::string& key) {
  // Gives -1 when no record has the key; with duplicate keys the first in list order wins.
  return on_queue_([this, &key] {
    SharedSipDevice device = directory_.Devices().FindByKey(key);
    return device ? static_cast<int>(device->Id()) : -1;
  });
}

bool AgentInterface::IsValidDevice(qv::ID::Device id) const {
  // The debug line is written on the caller's thread, before the hop to the queue.
  LOG4CPLUS_DEBUG(Log(), "AgentInterface::IsValidDevice - Requesting data for device(" << id << ")");
  return on_queue_([this, id] { return directory_.Devices().FindById(id) != nullptr; });
}

bool AgentInterface::HasIndoorPanel() {
  return on_queue_([this] { return directory_.Devices().HasIndoorPanel(); });
}

std::vector<qv::ID::Device> AgentInterface::GetGroupDeviceIds(int groupId) {
  // The device list is passed along so the group's members are resolved against the list as it
  // stands on the queue.
  return on_queue_([this, groupId] { return directory_.Groups().DeviceIds(groupId, directory_.Devices()); });
}

qv::IIntercomProxy* AgentInterface::GetDeviceProxy(qv::ID::Device id) {
  // Null both for an unknown id and for a mirror record, which has no driver.
  return on_queue_([this, id]() -> qv::IIntercomProxy* {
    SharedSipDevice device = directory_.Devices().FindById(id);
    return device ? device->Driver() : nullptr;
  });
}

bool AgentInterface::SendDtmf(const std::string& aor, const std::string& tone) const {
  // Sends through the event link directly; no directory state is read here, so nothing is queued.
  return context_.events.SendDtmf(aor, tone);
}

AgentInterface::Reply AgentInterface::GetStatus() const {
  // The board status is read on the work queue.
  return on_queue_([this] { return context_.board.status(); });
}

// --- the external device of an id -------------------------------------------

std::string AgentInterface::GetExDeviceAor(qv::ID::Device id) {
  // Empty for an unknown id.
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.SipAor(); });
}

int AgentInterface::GetExDeviceIdByAor(const std::string& aor) {
  // Gives -1 when no external device has the address.
  return on_queue_([this, &aor] {
    SharedExSipDevice device = directory_.ExDevices().FindByAor(aor);
    return device ? static_cast<int>(device->Id()) : -1;
  });
}

bool AgentInterface::IsValidExDevice(qv::ID::Device id) const {
  // As with IsValidDevice, the debug line is written before the hop.
  LOG4CPLUS_DEBUG(Log(), "AgentInterface::IsValidExDevice - Requesting data for device(" << id << ")");
  return on_queue_([this, id] { return directory_.ExDevices().Find(id) != nullptr; });
}

std::string AgentInterface::GetExDeviceSipUser(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.SipUser(); });
}
std::string AgentInterface::GetExDeviceSipSecret(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.Password(); });
}
std::string AgentInterface::GetExDeviceEmail(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.Email(); });
}
std::string AgentInterface::GetExDeviceDisplayName(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.DisplayName(); });
}
// An external device has no full name of its own: its caller id names it.
std::string AgentInterface::GetExDeviceFullName(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.CallerId(); });
}
// Nor a room.
std::string AgentInterface::GetExDeviceRoom(qv::ID::Device) {
  // The same empty room for every id, known or not.
  return std::string();
}
int AgentInterface::GetExDeviceCurrentState(qv::ID::Device id) {
  // An unknown id reads as state 1, matching the mirror source.
  return exdevice_value_(id, 1, [](const ExternalSipDevice& d) { return d.Fields().currentState; });
}
bool AgentInterface::GetExDeviceIsDoorStation(qv::ID::Device id) {
  return exdevice_value_(id, false, [](const ExternalSipDevice& d) { return d.IsDoorStation(); });
}
bool AgentInterface::GetExDeviceIsMobileUser(qv::ID::Device id) {
  // An unknown id still reads as a mobile user, also matching the mirror source.
  return exdevice_value_(id, true, [](const ExternalSipDevice& d) { return d.IsMobileUser(); });
}
// The constants a mobile device reports: device flag set, further values 0, 0, 5.
int AgentInterface::GetExDeviceFlag(qv::ID::Device) {
  // These constants equal what the mirror source's DeviceFlag and FurtherValue return, so a mirror
  // looks the same whether read through its record or through this interface.
  return 1;
}
int AgentInterface::GetExDeviceFurtherValue1(qv::ID::Device) {
  return 0;
}
int AgentInterface::GetExDeviceFurtherValue2(qv::ID::Device) {
  return 0;
}
int AgentInterface::GetExDeviceFurtherValue3(qv::ID::Device) {
  return 5;
}
bool AgentInterface::GetExDeviceUseAltCamera(qv::ID::Device id) {
  return exdevice_value_(id, false, [](const ExternalSipDevice& d) { return d.UseAltCamera(); });
}
std::string AgentInterface::GetExDeviceAltCameraName(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.AltCameraName(); });
}
qv::ID::Device AgentInterface::GetExDeviceAltCameraDevId(qv::ID::Device id) {
  // 0 for an unknown id, as with the proxy id below.
  return exdevice_value_(id, qv::ID::Device{0},
                         [](const ExternalSipDevice& d) { return d.AltCameraDeviceId(); });
}
qv::ID::Device AgentInterface::GetExDeviceAltCameraProxyId(qv::ID::Device id) {
  return exdevice_value_(id, qv::ID::Device{0},
                         [](const ExternalSipDevice& d) { return d.AltCameraProxyId(); });
}

// --- settings ---------------------------------------------------------------

AgentInterface::Reply AgentInterface::OnReqGetTimeout(const Message&) {
  return on_queue_([this] {
    // The reply is a "timeout" element whose "value" child holds the current popup timeout.
    auto reply = qv::CreateXmlNode("timeout");
    reply->AddChild("value", popup_timeout_);
    return reply;
  });
}
int AgentInterface::GetPopupTimeout() {
  // The timeout is read on the queue as well.
  return on_queue_([this] { return popup_timeout_; });
}
std::string AgentInterface::GetProxyServerAddress() {
  // The proxy server address is the directory's domain as it stands on the queue.
  return on_queue_([this] { return directory_.Domain(); });
}
AgentInterface::Reply AgentInterface::OnReqGetSipProxyIP(const Message&) {
  // The trace line is written before the hop.
  LOG4CPLUS_TRACE(Log(), "AgentInterface::OnReqGetSipProxyIP called.");
  return on_queue_([this] { return qv::CreateXmlNode("sipproxyip", directory_.Domain()); });
}
// Ignores both arguments and does nothing.
void AgentInterface::Unused(const std::string&, const std::string&) {}

// --- the communication server ------------------------------------------------

AgentInterface::Reply AgentInterface::OnReqGetCommserverMode(const Message& message) {
  // The message is captured by reference and read on the queue.
  return on_queue_([this, &message] { return context_.board.commserver_mode_reply(message); });
}
AgentInterface::Reply AgentInterface::OnReqGetCommserverControllers(const Message& message) {
  return on_queue_([this, &message] { return context_.board.commserver_controllers_reply(message); });
}

// --- slots that serve host commands -----------------------------------------

AgentInterface::Reply AgentInterface::OnReqGetCustomButtons(const Message& m) {
  // Each host-command slot below hands the message straight to the handler that owns the command,
  // with no queue hop in this class: reports for reads and custom buttons, devices for external
  // devices and mobile users, groups for group edits.
  return handlers_.reports.OnReqGetCustomButtons(m);
}
void AgentInterface::OnCmdCustomButtonPressed(const Message& m) {
  handlers_.reports.OnCmdCustomButtonPressed(m);
}
void AgentInterface::OnCmdCustomButtonReleased(const Message& m) {
  handlers_.reports.OnCmdCustomButtonReleased(m);
}
AgentInterface::Reply AgentInterface::OnReqGetGroups(const Message& m) {
  return handlers_.reports.OnReqGetGroups(m);
}
AgentInterface::Reply AgentInterface::OnReqGetDevices(const Message& m) {
  return handlers_.reports.OnReqGetDevices(m);
}
AgentInterface::Reply AgentInterface::OnReqGetDeviceList(const Message& m) {
  return handlers_.reports.OnReqGetDeviceList(m);
}
AgentInterface::Reply AgentInterface::OnReqGetExDevices(const Message& m) {
  return handlers_.reports.OnReqGetExDevices(m);
}
AgentInterface::Reply AgentInterface::OnReqGetExDeviceList(const Message& m) {
  return handlers_.reports.OnReqGetExDeviceList(m);
}
AgentInterface::Reply AgentInterface::get_exdevices() {
  // Unlike its neighbours, this one asks the directory's reports itself, on the queue.
  return on_queue_([this] { return directory_.Reports().get_exdevices(); });
}
AgentInterface::Reply AgentInterface::OnReqGetEndpointList(const Message& m) {
  return handlers_.reports.OnReqGetEndpointList(m);
}
AgentInterface::Reply AgentInterface::OnReqGetGroupDevices(const Message& m) {
  return handlers_.reports.OnReqGetGroupDevices(m);
}
AgentInterface::Reply AgentInterface::OnReqGetStateList(const Message& m) {
  return handlers_.reports.OnReqGetStateList(m);
}
AgentInterface::Reply AgentInterface::OnReqGetDeviceState(const Message& m) {
  return handlers_.reports.OnReqGetDeviceState(m);
}
AgentInterface::Reply AgentInterface::OnReqGetExDeviceInfo(const Message& m) {
  return handlers_.reports.OnReqGetExDeviceInfo(m);
}
AgentInterface::Reply AgentInterface::OnReqGetGroup(const Message& m) {
  return handlers_.reports.OnReqGetGroup(m);
}
AgentInterface::Reply AgentInterface::OnReqGetUser(const Message& m) {
  return handlers_.reports.OnReqGetUser(m);
}
AgentInterface::Reply AgentInterface::OnReqAddExDevice(const Message& m) {
  // External device and mobile user commands go to the device handler.
  return handlers_.devices.OnReqAddExDevice(m);
}
AgentInterface::Reply AgentInterface::OnReqEditExDevice(const Message& m) {
  return handlers_.devices.OnReqEditExDevice(m);
}
AgentInterface::Reply AgentInterface::OnReqRemoveExDevice(const Message& m) {
  return handlers_.devices.OnReqRemoveExDevice(m);
}
AgentInterface::Reply AgentInterface::OnReqAddMobileUser(const Message& m) {
  return handlers_.devices.OnReqAddMobileUser(m);
}
AgentInterface::Reply AgentInterface::OnReqSetupMobileUser(const Message& m) {
  return handlers_.devices.OnReqSetupMobileUser(m);
}
AgentInterface::Reply AgentInterface::OnReqCreateGroup(const Message& m) {
  // Group creation, renaming, state and membership go to the group handler.
  return handlers_.groups.OnReqCreateGroup(m);
}
AgentInterface::Reply AgentInterface::OnReqCreateCustomGroup(const Message& m) {
  return handlers_.groups.OnReqCreateCustomGroup(m);
}
AgentInterface::Reply AgentInterface::OnReqDeleteGroup(const Message& m) {
  return handlers_.groups.OnReqDeleteGroup(m);
}
AgentInterface::Reply AgentInterface::OnReqRenameGroup(const Message& m) {
  return handlers_.groups.OnReqRenameGroup(m);
}
AgentInterface::Reply AgentInterface::SetGroupState(const Message& m) {
  return handlers_.groups.SetGroupState(m);
}
AgentInterface::Reply AgentInterface::SetGroupMembers(const Message& m) {
  return handlers_.groups.SetGroupMembers(m);
}
AgentInterface::Reply AgentInterface::OnReqAddDeviceToGroup(const Message& m) {
  return handlers_.groups.OnReqAddDeviceToGroup(m);
}
AgentInterface::Reply AgentInterface::OnReqDeleteDeviceFromGroup(const Message& m) {
  return handlers_.groups.OnReqDeleteDeviceFromGroup(m);
}

}  // namespace qv_videointercom
