/*
 * Keeps external devices in a vector in insertion order, hands out ids from a shared counter while
 * honouring a set of reserved ids, and notes every change of membership to DirectoryChanges. Load
 * and Add form the path from a saved document into the list, and ReserveIds must come before other
 * devices are added if saved ids are to survive until Load. Mobile users are found or built from
 * an e-mail, moved to the proxy address, and checked against the identity agent, which drops those
 * it no longer knows.
 */
#include "directory/ExternalDeviceList.h"

#include <algorithm>

#include "directory/DirectoryChanges.h"
#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

bool ExternalDeviceList::Add(const SharedExSipDevice& device) {
  if (!device) {
    LOG4CPLUS_ERROR(Log(), "ExternalDeviceList::Add - Unable to add one of the external intercom devices.");
    return false;
  }
  // Identity here is the pointer; a different object carrying an existing id is renumbered below
  // instead.
  if (std::find(devices_.begin(), devices_.end(), device) != devices_.end()) {
    LOG4CPLUS_WARN(Log(), "ExternalDeviceList::Add - Device " << device->Id() << " is already in the list");
    return false;
  }
  const qv::ID::Device requested = device->Id();
  // A requested id of 0, which the readers use for none, is at or below the base and so always
  // takes a fresh id, without the warning below.
  if (requested <= kExternalIdBase || requested == kNoDeviceId || Find(requested) ||
      reserved_ids_.count(requested)) {
    const qv::ID::Device id = ids_.Next();
    // A zero from the counter is treated as exhaustion.
    if (id == 0) {
      LOG4CPLUS_ERROR(Log(), "ExternalDeviceList::Add - No external device id left");
      return false;
    }
    if (requested != 0) {
      LOG4CPLUS_WARN(Log(),
                     "ExternalDeviceList::Add - Id " << requested << " is not available; using " << id);
    }
    device->SetId(id);
  } else {
    ids_.RaiseTo(requested);
  }
  devices_.push_back(device);
  DirectoryChanges::Note();
  return true;
}

void ExternalDeviceList::ReserveIds(const std::set<qv::ID::Device>& ids) {
  reserved_ids_ = ids;
  // The set is ordered, so rbegin is the largest reserved id; the counter is raised to it.
  if (!ids.empty()) ids_.RaiseTo(*ids.rbegin());
}

bool ExternalDeviceList::Remove(qv::ID::Device id) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [id](const auto& d) { return d->Id() == id; });
  if (it == devices_.end()) return false;
  devices_.erase(it);
  DirectoryChanges::Note();
  return true;
}

void ExternalDeviceList::Clear() {
  devices_.clear();
  DirectoryChanges::Note();
}

// Only fields are copied, never the id; SetFields notes the change itself.
bool ExternalDeviceList::Edit(const ExternalSipDevice& edited) {
  SharedExSipDevice device = Find(edited.Id());
  if (!device) return false;
  device->SetFields(edited.Fields());
  return true;
}

SharedExSipDevice ExternalDeviceList::Find(qv::ID::Device id) const {
  for (const auto& device : devices_) {
    if (device->Id() == id) return device;
  }
  return nullptr;
}

SharedExSipDevice ExternalDeviceList::FindByAor(const std::string& sipAor) const {
  for (const auto& device : devices_) {
    if (device->SipAor() == sipAor) return device;
  }
  return nullptr;
}

std::size_t ExternalDeviceList::Load(const qv::XmlNode::Ptr& exdevices) {
  // The reservation is dropped first: each saved device asks for its own reserved id, which Add
  // would otherwise refuse and renumber.
  reserved_ids_.clear();
  if (!exdevices) return 0;
  std::size_t loaded = 0;
  for (const auto& saved : exdevices->GetChildren()) {
    if (saved->GetName() != "exdevice") {
      LOG4CPLUS_WARN(Log(), "ExternalDeviceList::Load - Skipping unknown element " << saved->GetName());
      continue;
    }
    if (Add(ExternalSipDevice::FromXml(saved))) ++loaded;
  }
  return loaded;
}

void ExternalDeviceList::MoveMobileUsersTo(const std::string& address) {
  for (const auto& device : devices_) {
    if (!device->IsMobileUser() || device->SipDomain() == address) continue;
    ExternalDeviceFields fields = device->Fields();
    fields.sipAOR = device->SipUser() + "@" + address;
    device->SetFields(fields);
  }
}

ExternalDeviceList::MobileUser ExternalDeviceList::FindOrCreateMobileUser(
    const std::string& callerId, const std::string& email, const std::string& proxyAddress) const {
  const std::string aor = MobileAddressOfRecord(email, proxyAddress);
  if (aor.empty()) {
    LOG4CPLUS_WARN(Log(), "ExternalDeviceList::FindOrCreateMobileUser - No e-mail given");
    return {};
  }
  // The e-mail becomes the user's SIP identity, FreeSWITCH directory user
  // and caller id: it must not be able to reshape them.
  if (!IsPlainSipUser(MobileSipUser(email))) {
    LOG4CPLUS_WARN(Log(), "ExternalDeviceList::FindOrCreateMobileUser - Refusing e-mail \""
                              << email << "\": a SIP user cannot be made of it");
    return {};
  }
  // The method is const and never adds: a new device is only returned, for the caller to add.
  if (SharedExSipDevice existing = FindByAor(aor)) {
    if (existing->Email() == email) return {existing, false};
    // Two e-mails can fold into one address ("a@b.c" and "a.b@c").
    LOG4CPLUS_WARN(Log(), "ExternalDeviceList::FindOrCreateMobileUser - Address "
                              << aor << " already belongs to another e-mail");
    return {};
  }
  return {ExternalSipDevice::NewMobileUser(callerId, email, proxyAddress), true};
}

bool ExternalDeviceList::is_valid_user(const SharedExSipDevice& device, qv::IIdentityAgent* identity) const {
  LOG4CPLUS_TRACE(Log(), "ExternalDeviceList::"
                             << "is_valid_user");
  if (!device) return false;
  // Only mobile users are checked and other external devices always pass; a mobile user passes
  // only with an agent, an address, an e-mail and a non-empty identity user for that e-mail.
  if (!device->IsMobileUser()) return true;
  if (!identity || device->SipAor().empty() || device->Email().empty()) return false;
  LOG4CPLUS_DEBUG(Log(), "ExternalDeviceList::is_valid_user - Checking CallerId: "
                             << device->CallerId() << ", AOR: " << device->SipAor()
                             << ", Email: " << device->Email());
  const std::string user = identity->GetUserByEmail(device->Email());
  LOG4CPLUS_DEBUG(Log(), "ExternalDeviceList::is_valid_user - Validating Identity User: " << user);
  if (user.empty()) return false;
  LOG4CPLUS_DEBUG(Log(), "ExternalDeviceList::is_valid_user - Identity User Validated.");
  return true;
}

std::vector<qv::ID::Device> ExternalDeviceList::validate_users(qv::IIdentityAgent* identity) {
  std::vector<qv::ID::Device> removed;
  // Without an identity agent nobody can be checked, which is no reason to
  // drop every mobile user.
  if (!identity) {
    LOG4CPLUS_WARN(
        Log(),
        "ExternalDeviceList::validate_users - Validate Users Failed - Reason: No Identity Agent found");
    return removed;
  }
  // The survivors are rebuilt in their old order and swapped in; a change is noted only when
  // something was removed.
  std::vector<SharedExSipDevice> kept;
  for (const auto& device : devices_) {
    if (is_valid_user(device, identity)) {
      kept.push_back(device);
      continue;
    }
    LOG4CPLUS_INFO(Log(), "ExternalDeviceList::validate_users - Removing CallerId: "
                              << device->CallerId() << ", AOR: " << device->SipAor());
    removed.push_back(device->Id());
  }
  devices_.swap(kept);
  if (!removed.empty()) DirectoryChanges::Note();
  return removed;
}

}  // namespace qv_videointercom
