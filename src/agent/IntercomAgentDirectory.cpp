// The directory: adding SIP and external devices, their late initialisation
// from the drivers and the saved state, and identity validation.

#include <optional>

#include "agent/IntercomAgent.h"
#include "directory/DirectoryReports.h"
#include "directory/SipIdentity.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

DirectoryReports IntercomAgent::reports_() const {
  return DirectoryReports(sip_devices_, external_devices_, groups_, proxy_server_ip_);
}

bool IntercomAgent::AddSipDevice(const SharedSipDevice& device) {
  // The list refuses (and logs) null devices, devices with neither driver nor
  // agent, and ids it already holds.
  if (!sip_devices_.Add(device)) return false;
  // The identity is settled before anyone hears of the device.
  device->UpdateSipInfo(proxy_server_ip_, trunk_realm());
  if (key_taken_(device->Key(), device->Id())) {
    // Two users of one key: FreeSWITCH would authenticate whichever comes
    // first, so the newcomer could take over the other's login.
    LOG4CPLUS_WARN(Log(), "IntercomAgent::AddSipDevice - Refusing device " << device->Id() << ": key "
                                                                           << device->Key() << " is in use");
    sip_devices_.Remove(device->Id());
    return false;
  }
  if (device->Driver()) {
    notify_device_changed_();
    notify_devices_("DeviceAdded", static_cast<int>(device->Id()), -1);
    LOG4CPLUS_INFO(Log(), "IntercomAgent::AddSipDevice - Added Intercom Proxy device to the device list");
  } else {
    LOG4CPLUS_INFO(Log(), "IntercomAgent::AddSipDevice - Added Intercom Mobile device to the device list");
  }
  return true;
}

bool IntercomAgent::key_taken_(const std::string& key, qv::ID::Device except) const {
  for (const SharedSipDevice& other : sip_devices_.Devices()) {
    if (other->Id() != except && other->Key() == key) return true;
  }
  // The saved devices take their users back once the address comes.
  const std::optional<qv::ID::Device> owner = saved_directory_.SipUserOwner(key.substr(0, key.rfind('@')));
  return owner && *owner != except;
}

bool IntercomAgent::mirror_refused_(const ExternalSipDevice& device) const {
  const bool mirrored = device.IsMobileUser() || device.SipDomain() == proxy_server_ip_;
  if (!mirrored) return false;
  // The user becomes a FreeSWITCH directory user with that account code and
  // caller id: outside text must not reshape them.
  if (!IsPlainSipUser(device.SipUser())) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::AddExternalDevice - Refusing external device \""
                              << device.SipAor() << "\": its user is no plain SIP user");
    return true;
  }
  if (!key_taken_(device.SipUser() + "@" + proxy_server_ip_, device.Id())) return false;
  LOG4CPLUS_WARN(Log(), "IntercomAgent::AddExternalDevice - Refusing external device "
                            << device.SipAor() << ": its user is in use");
  return true;
}

bool IntercomAgent::AddExternalDevice(const SharedExSipDevice& device) {
  if (!device || mirror_refused_(*device) || !external_devices_.Add(device)) return false;
  if (!device->IsMobileUser() && device->SipDomain() != proxy_server_ip_) {
    LOG4CPLUS_INFO(Log(),
                   "IntercomAgent::AddExternalDevice - Added new communication server device to the "
                   "external device list");
  } else {
    sync_mirror_(*device);
  }
  notify_exdevice_changed_("ExternalDeviceAdded", device->Id());
  return true;
}

void IntercomAgent::sync_mirror_(const ExternalSipDevice& device) {
  const qv::ID::Device id = device.Id();
  SharedSipDevice mirror = sip_devices_.FindById(id);
  const bool wanted = device.IsMobileUser() || device.SipDomain() == proxy_server_ip_;
  if (!wanted) {
    // A device that no longer registers here keeps no SIP user here.
    if (mirror && sip_devices_.Remove(id)) groups_.RemoveFromAllGroups(id);
    return;
  }
  if (!mirror) {
    AddSipDevice(std::make_shared<SipDevice>(external_devices_, id));
    return;
  }
  // The secret may have changed alone, which the update does not notice.
  const std::string realm = trunk_realm();
  mirror->UpdateSipInfo(proxy_server_ip_, realm);
  mirror->RecomputePassword();
  for (const auto& group : groups_.Groups()) {
    for (const auto& member : group->Members()) {
      if (member->Id() != id) continue;
      member->UpdateSipInfo(std::string(member->Domain()), std::string(member->Realm()));
      member->RecomputePassword();
    }
  }
}

void IntercomAgent::remove_external_device_(qv::ID::Device id) {
  sip_devices_.Remove(id);
  groups_.RemoveFromAllGroups(id);
  external_devices_.Remove(id);
  notify_exdevice_changed_("ExternalDeviceRemoved", id);
}

void IntercomAgent::notify_exdevice_changed_(const char* notification, qv::ID::Device id) {
  SendDataToUI(qv::CreateXmlNode("ExternalDeviceChanged"));
  event_socket_patron_->queue_command("xml_flush_cache");
  if (notification) notify_devices_(notification, static_cast<int>(id), -1);
}

void IntercomAgent::validate_external_users_() {
  qv::IIdentityAgent* identity = idagent_();
  if (!identity) {
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::validate_external_users_ - Validate Users Failed - Reason: No Identity "
                   "Agent found");
    return;
  }
  for (qv::ID::Device id : external_devices_.validate_users(identity)) remove_external_device_(id);
}

void IntercomAgent::late_initialize_sip_devices_() {
  const std::string realm = trunk_realm();
  for (void* instance : GetDriverManager().GetDrivers(qv::kIntercomProxyInterfaceId)) {
    auto* driver = static_cast<qv::IIntercomProxy*>(instance);
    if (SharedSipDevice device = sip_devices_.FindById(driver->GetProxyDeviceId())) {
      device->UpdateSipInfo(proxy_server_ip_, realm);
    } else {
      AddSipDevice(std::make_shared<SipDevice>(driver));
    }
    driver->SetSipProxyAddress(proxy_server_ip_);
    driver->SetRealm(realm);
  }
}

void IntercomAgent::late_initialize_external_sip_devices_(SavedDirectory& saved) {
  if (qv::XmlNode::Ptr exdevices = saved.TakeExDevices()) external_devices_.Load(exdevices);
  // Saved at another address, or in the wait for one: loaded after the
  // address was settled, so they follow it here.
  external_devices_.MoveMobileUsersTo(proxy_server_ip_);
  validate_external_users_();
  // Copied: adding a mirror announces, and announcements may reach drivers.
  const std::vector<SharedExSipDevice> devices = external_devices_.Devices();
  for (const auto& device : devices) sync_mirror_(*device);
  // Applied once the mobile mirrors exist, so that they keep their saved places.
  if (qv::XmlNode::Ptr order = saved.TakeDevices()) sip_devices_.Reorder(order);
}

void IntercomAgent::late_initialize_groups_(SavedDirectory& saved) {
  // Also ends the reservation of the saved names.
  groups_.Load(saved.TakeGroups(), proxy_server_ip_, sip_devices_);
}

}  // namespace qv_videointercom
