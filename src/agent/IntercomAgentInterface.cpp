// The interface the intercom drivers call from their own queues: every
// operation that reads or changes the directory hops onto the agent's queue.
// The slots that serve host commands live with their commands.

#include "agent/IntercomAgent.h"
#include "agent/IntercomAgentQueue.h"
#include "directory/DirectoryReports.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

// The external device of an id, |none| when there is none.
template <typename T, typename Read>
T IntercomAgent::exdevice_value_(qv::ID::Device id, T none, Read read) const {
  // none and read are captured by reference, which holds because on_queue_ returns the lambda's
  // result before this call ends. An unknown id yields none, otherwise read's result cast to T;
  // for example GetExDeviceCurrentState gives 1 for an id that is not an external device.
  return on_queue_([this, id, &none, &read]() -> T {
    SharedExSipDevice device = external_devices_.Find(id);
    return device ? static_cast<T>(read(*device)) : none;
  });
}

void IntercomAgent::AddIntercomProxy(qv::IIntercomProxy* proxy) {
  // The null check runs on the queue: a null proxy is logged there and nothing is added, otherwise
  // a SipDevice wraps the driver.
  on_queue_([this, proxy] {
    if (!proxy) {
      LOG4CPLUS_ERROR(Log(), "IntercomAgent::AddIntercomProxy - Unable to add one of the SIP devices.");
      return;
    }
    AddSipDevice(std::make_shared<SipDevice>(proxy));
  });
}

bool IntercomAgent::RemoveSipDevice(qv::ID::Device id) {
  return on_queue_([this, id] {
    // An unknown id returns false with no notices; a removed device is also dropped from every
    // group before DeviceRemoved announces its id.
    if (!sip_devices_.Remove(id)) return false;
    groups_.RemoveFromAllGroups(id);
    notify_device_changed_();
    notify_devices_("DeviceRemoved", static_cast<int>(id), -1);
    return true;
  });
}

std::string IntercomAgent::GetDeviceKey(qv::ID::Device id) {
  return on_queue_([this, id] {
    SharedSipDevice device = sip_devices_.FindById(id);
    // An unknown id yields an empty key.
    return device ? device->Key() : std::string();
  });
}

int IntercomAgent::GetDeviceIdByKey(const std::string& key) {
  return on_queue_([this, &key] {
    SharedSipDevice device = sip_devices_.FindByKey(key);
    // -1 marks an unknown key; found ids are converted to int for this caller.
    return device ? static_cast<int>(device->Id()) : -1;
  });
}

std::string IntercomAgent::GetExDeviceAor(qv::ID::Device id) {
  // Empty when the id is not an external device.
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.SipAor(); });
}

int IntercomAgent::GetExDeviceIdByAor(const std::string& aor) {
  return on_queue_([this, &aor] {
    SharedExSipDevice device = external_devices_.FindByAor(aor);
    // -1 when no external device has this AOR.
    return device ? static_cast<int>(device->Id()) : -1;
  });
}

bool IntercomAgent::IsValidDevice(qv::ID::Device id) const {
  // The log line is written on the caller's thread, before the lookup hops onto the queue.
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::IsValidDevice - Requesting data for device(" << id << ")");
  return on_queue_([this, id] { return sip_devices_.FindById(id) != nullptr; });
}

bool IntercomAgent::IsValidExDevice(qv::ID::Device id) const {
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::IsValidExDevice - Requesting data for device(" << id << ")");
  // Looks only among external devices, so the id of an internal device gives false here.
  return on_queue_([this, id] { return external_devices_.Find(id) != nullptr; });
}

bool IntercomAgent::HasIndoorPanel() {
  // Only the internal SIP devices are checked.
  return on_queue_([this] { return sip_devices_.HasIndoorPanel(); });
}

qv::IIntercomProxy* IntercomAgent::GetDeviceProxy(qv::ID::Device id) {
  return on_queue_([this, id]() -> qv::IIntercomProxy* {
    SharedSipDevice device = sip_devices_.FindById(id);
    // The driver pointer is handed out without ownership; it is null for an unknown id.
    return device ? device->Driver() : nullptr;
  });
}

// --- the external device of an id -------------------------------------------

std::string IntercomAgent::GetExDeviceSipUser(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.SipUser(); });
}
std::string IntercomAgent::GetExDeviceSipSecret(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.Password(); });
}
std::string IntercomAgent::GetExDeviceEmail(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.Email(); });
}
std::string IntercomAgent::GetExDeviceDisplayName(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.DisplayName(); });
}
// An external device has no full name of its own: its caller id names it.
std::string IntercomAgent::GetExDeviceFullName(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.CallerId(); });
}
// Nor a room.
std::string IntercomAgent::GetExDeviceRoom(qv::ID::Device) {
  // Returns empty for every id without touching the queue.
  return std::string();
}
int IntercomAgent::GetExDeviceCurrentState(qv::ID::Device id) {
  // Defaults to 1 when the id is not an external device.
  return exdevice_value_(id, 1, [](const ExternalSipDevice& d) { return d.Fields().currentState; });
}
bool IntercomAgent::GetExDeviceIsDoorStation(qv::ID::Device id) {
  return exdevice_value_(id, false, [](const ExternalSipDevice& d) { return d.IsDoorStation(); });
}
bool IntercomAgent::GetExDeviceIsMobileUser(qv::ID::Device id) {
  // Unknown ids count as mobile users, the opposite of GetExDeviceIsDoorStation's default of
  // false.
  return exdevice_value_(id, true, [](const ExternalSipDevice& d) { return d.IsMobileUser(); });
}
// The constants a mobile device reports: device flag set, further values 0, 0, 5.
int IntercomAgent::GetExDeviceFlag(qv::ID::Device) {
  // These four return the same value for every id and consult neither the directory nor the queue.
  return 1;
}
int IntercomAgent::GetExDeviceFurtherValue1(qv::ID::Device) {
  return 0;
}
int IntercomAgent::GetExDeviceFurtherValue2(qv::ID::Device) {
  return 0;
}
int IntercomAgent::GetExDeviceFurtherValue3(qv::ID::Device) {
  return 5;
}
bool IntercomAgent::GetExDeviceUseAltCamera(qv::ID::Device id) {
  return exdevice_value_(id, false, [](const ExternalSipDevice& d) { return d.UseAltCamera(); });
}
std::string IntercomAgent::GetExDeviceAltCameraName(qv::ID::Device id) {
  return exdevice_value_(id, std::string(), [](const ExternalSipDevice& d) { return d.AltCameraName(); });
}
qv::ID::Device IntercomAgent::GetExDeviceAltCameraDevId(qv::ID::Device id) {
  // 0 is returned when the id is not an external device; the proxy id below follows the same rule.
  return exdevice_value_(id, qv::ID::Device{0},
                         [](const ExternalSipDevice& d) { return d.AltCameraDeviceId(); });
}
qv::ID::Device IntercomAgent::GetExDeviceAltCameraProxyId(qv::ID::Device id) {
  return exdevice_value_(id, qv::ID::Device{0},
                         [](const ExternalSipDevice& d) { return d.AltCameraProxyId(); });
}

// --- settings ---------------------------------------------------------------

IIntercomAgent::Reply IntercomAgent::OnReqGetTimeout(const IIntercomAgent::Message&) {
  // popup_timeout_ is wrapped as the value child of a timeout node.
  return on_queue_([this] {
    auto reply = qv::CreateXmlNode("timeout");
    reply->AddChild("value", popup_timeout_);
    return reply;
  });
}
int IntercomAgent::GetPopupTimeout() {
  // Read on the queue, like the other agent values in this file.
  return on_queue_([this] { return popup_timeout_; });
}
std::string IntercomAgent::GetProxyServerAddress() {
  return on_queue_([this] { return proxy_server_ip_; });
}
IIntercomAgent::Reply IntercomAgent::OnReqGetSipProxyIP(const IIntercomAgent::Message&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqGetSipProxyIP called.");
  // The address is read on the queue and returned in a sipproxyip node.
  return on_queue_([this] { return qv::CreateXmlNode("sipproxyip", proxy_server_ip_); });
}
// Accepts both arguments and does nothing with them.
void IntercomAgent::Unused(const std::string&, const std::string&) {}

// --- slots of later features --------------------------------------------------

IIntercomAgent::Reply IntercomAgent::OnReqGetCommserverMode(const IIntercomAgent::Message&) {
  // Always fails after a warning, without going through the queue.
  LOG4CPLUS_WARN(
      Log(), "IntercomAgent::OnReqGetCommserverMode - GET_COMMSERVER_MODE is not available in this version");
  return FailReply();
}
// Fails the same way as OnReqGetCommserverMode.
IIntercomAgent::Reply IntercomAgent::OnReqGetCommserverControllers(const IIntercomAgent::Message&) {
  LOG4CPLUS_WARN(Log(),
                 "IntercomAgent::OnReqGetCommserverControllers - GET_COMMSERVER_CONTROLLERS is not available "
                 "in this version");
  return FailReply();
}
// SendDtmf: IntercomAgentChannels.cpp.

}  // namespace qv_videointercom
