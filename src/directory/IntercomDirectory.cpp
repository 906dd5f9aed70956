#include "directory/IntercomDirectory.h"

#include <optional>
#include <utility>

#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

IntercomDirectory::IntercomDirectory(SipDeviceList& devices, ExternalDeviceList& exdevices,
                                     GroupTable& groups, const SavedDirectory& saved,
                                     const std::string& domain, DirectoryHooks hooks)
    : devices_(devices),
      exdevices_(exdevices),
      groups_(groups),
      saved_(saved),
      domain_(domain),
      hooks_(std::move(hooks)) {}

DirectoryReports IntercomDirectory::Reports() const {
  return DirectoryReports(devices_, exdevices_, groups_, domain_);
}

// --- SIP devices ---------------------------------------------------------------

bool IntercomDirectory::AddSipDevice(const SharedSipDevice& device) {
  // The list refuses (and logs) null devices, devices with neither driver nor
  // agent, and ids it already holds.
  if (!devices_.Add(device)) return false;
  // The identity is settled before anyone hears of the device.
  device->UpdateSipInfo(domain_, Realm());
  if (KeyTaken(device->Key(), device->Id())) {
    // Two users of one key: FreeSWITCH would authenticate whichever comes
    // first, so the newcomer could take over the other's login.
    LOG4CPLUS_WARN(Log(), "IntercomDirectory::AddSipDevice - Refusing device "
                              << device->Id() << ": key " << device->Key() << " is in use");
    devices_.Remove(device->Id());
    return false;
  }
  if (device->Driver()) {
    hooks_.devices_changed();
    hooks_.notify_drivers("DeviceAdded", static_cast<int>(device->Id()), -1);
    LOG4CPLUS_INFO(Log(), "IntercomDirectory::AddSipDevice - Added Intercom Proxy device to the device list");
  } else {
    LOG4CPLUS_INFO(Log(),
                   "IntercomDirectory::AddSipDevice - Added Intercom Mobile device to the device list");
  }
  return true;
}

bool IntercomDirectory::AddUser(const SharedSipDevice& device) {
  if (!AddSipDevice(device)) return false;
  hooks_.devices_changed();
  return true;
}

bool IntercomDirectory::RemoveSipDevice(qv::ID::Device id) {
  if (!devices_.Remove(id)) return false;
  groups_.RemoveFromAllGroups(id);
  hooks_.devices_changed();
  hooks_.notify_drivers("DeviceRemoved", static_cast<int>(id), -1);
  return true;
}

bool IntercomDirectory::EraseUser(const std::string& key) {
  SharedSipDevice device = devices_.FindByKey(key);
  if (!device) return false;
  devices_.Remove(device->Id());
  // Group copies would otherwise keep ringing an erased user.
  groups_.RemoveFromAllGroups(device->Id());
  hooks_.devices_changed();
  return true;
}

void IntercomDirectory::AdoptDrivers(const std::vector<qv::IIntercomProxy*>& drivers) {
  const std::string realm = Realm();
  for (qv::IIntercomProxy* driver : drivers) {
    if (SharedSipDevice device = devices_.FindById(driver->GetProxyDeviceId())) {
      device->UpdateSipInfo(domain_, realm);
    } else {
      AddSipDevice(std::make_shared<SipDevice>(driver));
    }
    driver->SetSipProxyAddress(domain_);
    driver->SetRealm(realm);
  }
}

bool IntercomDirectory::KeyTaken(const std::string& key, qv::ID::Device except) const {
  for (const SharedSipDevice& other : devices_.Devices()) {
    if (other->Id() != except && other->Key() == key) return true;
  }
  // The saved devices take their users back once the address comes.
  const std::optional<qv::ID::Device> owner = saved_.SipUserOwner(key.substr(0, key.rfind('@')));
  return owner && *owner != except;
}

// --- external devices ------------------------------------------------------------

bool IntercomDirectory::Mirrored(const ExternalSipDevice& device) const {
  return device.IsMobileUser() || device.SipDomain() == domain_;
}

bool IntercomDirectory::MirrorRefused(const ExternalSipDevice& device) const {
  if (!Mirrored(device)) return false;
  // The user becomes a FreeSWITCH directory user with that account code and
  // caller id: outside text must not reshape them.
  if (!IsPlainSipUser(device.SipUser())) {
    LOG4CPLUS_WARN(Log(), "IntercomDirectory::AddExternalDevice - Refusing external device \""
                              << device.SipAor() << "\": its user is no plain SIP user");
    return true;
  }
  if (!KeyTaken(device.SipUser() + "@" + domain_, device.Id())) return false;
  LOG4CPLUS_WARN(Log(), "IntercomDirectory::AddExternalDevice - Refusing external device "
                            << device.SipAor() << ": its user is in use");
  return true;
}

bool IntercomDirectory::AddExternalDevice(const SharedExSipDevice& device) {
  if (!device || MirrorRefused(*device) || !exdevices_.Add(device)) return false;
  if (Mirrored(*device)) {
    SyncMirror(*device);
  } else {
    LOG4CPLUS_INFO(
        Log(),
        "IntercomDirectory::AddExternalDevice - Added new communication server device to the external "
        "device list");
  }
  ExDevicesChanged("ExternalDeviceAdded", device->Id());
  return true;
}

bool IntercomDirectory::EditExternalDevice(const ExternalSipDevice& edited) {
  if (MirrorRefused(edited) || !exdevices_.Edit(edited)) return false;
  // The mirror takes the new address and secret: the old ones stop working.
  SyncMirror(*exdevices_.Find(edited.Id()));
  ExDevicesChanged("ExternalDeviceChanged", edited.Id());
  return true;
}

bool IntercomDirectory::RemoveExternalDevice(qv::ID::Device id) {
  if (!exdevices_.Find(id)) return false;
  DropSipDevice(id);
  exdevices_.Remove(id);
  ExDevicesChanged("ExternalDeviceRemoved", id);
  return true;
}

bool IntercomDirectory::SetMobileState(qv::ID::Device id, std::uint32_t state) {
  SharedExSipDevice device = exdevices_.Find(id);
  if (!device) return false;
  device->SetCurrentState(state);
  ExDevicesChanged("ExternalDeviceChanged", id);
  return true;
}

SharedExSipDevice IntercomDirectory::FindOrAddMobileUser(const std::string& callerId,
                                                         const std::string& email) {
  // While the agent waits for its address the saved users are not loaded;
  // the one of this e-mail is still the user asked for.
  if (SharedExSipDevice saved = saved_.MobileUser(email)) return saved;
  auto user = exdevices_.FindOrCreateMobileUser(callerId, email, domain_);
  if (!user.device || !user.created) return user.device;
  if (!AddExternalDevice(user.device)) return nullptr;
  hooks_.mobile_user_added();
  return user.device;
}

void IntercomDirectory::ValidateUsers(qv::IIdentityAgent* identity) {
  if (!identity) {
    LOG4CPLUS_WARN(
        Log(), "IntercomDirectory::ValidateUsers - Validate Users Failed - Reason: No Identity Agent found");
    return;
  }
  for (qv::ID::Device id : exdevices_.validate_users(identity)) {
    DropSipDevice(id);
    ExDevicesChanged("ExternalDeviceRemoved", id);
  }
}

void IntercomDirectory::LoadExternalDevices(const qv::XmlNode::Ptr& exdevices, const qv::XmlNode::Ptr& order,
                                            qv::IIdentityAgent* identity) {
  if (exdevices) exdevices_.Load(exdevices);
  // Saved at another address, or in the wait for one: loaded after the
  // address was settled, so they follow it here.
  exdevices_.MoveMobileUsersTo(domain_);
  ValidateUsers(identity);
  // Copied: adding a mirror announces, and announcements may reach drivers.
  const std::vector<SharedExSipDevice> devices = exdevices_.Devices();
  for (const auto& device : devices) SyncMirror(*device);
  // Applied once the mobile mirrors exist, so that they keep their saved places.
  if (order) devices_.Reorder(order);
}

void IntercomDirectory::SyncMirror(const ExternalSipDevice& device) {
  const qv::ID::Device id = device.Id();
  SharedSipDevice mirror = devices_.FindById(id);
  if (!Mirrored(device)) {
    // A device that no longer registers here keeps no SIP user here.
    if (mirror) DropSipDevice(id);
    return;
  }
  if (!mirror) {
    AddSipDevice(hooks_.make_mirror(id));
    return;
  }
  // The secret may have changed alone, which the update does not notice.
  mirror->UpdateSipInfo(domain_, Realm());
  mirror->RecomputePassword();
  for (const auto& group : groups_.Groups()) {
    for (const auto& member : group->Members()) {
      if (member->Id() != id) continue;
      member->UpdateSipInfo(std::string(member->Domain()), std::string(member->Realm()));
      member->RecomputePassword();
    }
  }
}

void IntercomDirectory::DropSipDevice(qv::ID::Device id) {
  devices_.Remove(id);
  groups_.RemoveFromAllGroups(id);
}

void IntercomDirectory::AnnounceExDevices() {
  hooks_.exdevices_changed();
}

void IntercomDirectory::ExDevicesChanged(const char* notification, qv::ID::Device id) {
  hooks_.exdevices_changed();
  hooks_.notify_drivers(notification, static_cast<int>(id), -1);
}

}  // namespace qv_videointercom
