/*
 * Keeps cloned copies of the saved device, external device and group sections until each is taken
 * for loading. Until then, it answers reservation queries from what remains and merges the held
 * sections with live reports when saving. Taking a section swaps it with null, so afterwards the
 * merge returns the report itself and the queries for that section find nothing. External devices
 * are parsed with ExternalSipDevice::FromXml on each query, from "exdevice" elements only.
 */
#include "directory/SavedDirectory.h"

#include <algorithm>

#include "directory/GroupTable.h"
#include "directory/SipIdentity.h"

namespace qv_videointercom {
namespace {

qv::XmlNode::Ptr CopyOf(const qv::XmlNode::Ptr& section) {
  return section ? section->Clone() : nullptr;
}

qv::XmlNode::Ptr Take(qv::XmlNode::Ptr& section) {
  qv::XmlNode::Ptr taken;
  taken.swap(section);
  return taken;
}

// Saved entries win on clashing ids. For example, saved ids 1 and 2 with report ids 2 and 3 give a
// clone of 1 and 2, then the report's 3. The held section is cloned first, so saving never changes
// it.
qv::XmlNode::Ptr Merged(const qv::XmlNode::Ptr& saved, const qv::XmlNode::Ptr& report, const char* idName) {
  if (!saved) return report;
  qv::XmlNode::Ptr merged = saved->Clone();
  std::set<std::string> ids;
  for (const auto& entry : merged->GetChildren()) ids.insert(entry->GetChildData(idName));
  for (const auto& entry : report->GetChildren()) {
    if (!ids.count(entry->GetChildData(idName))) merged->AddChild(entry);
  }
  return merged;
}

// The saved external devices, read as they will be loaded.
template <typename Visit>
void ForEachExDevice(const qv::XmlNode::Ptr& exdevices, Visit&& visit) {
  if (!exdevices) return;
  for (const auto& saved : exdevices->GetChildren()) {
    if (saved->GetName() == "exdevice") visit(ExternalSipDevice::FromXml(saved));
  }
}

}  // namespace

void SavedDirectory::Keep(const qv::XmlNode::Ptr& devices, const qv::XmlNode::Ptr& exdevices,
                          const qv::XmlNode::Ptr& groups) {
  devices_ = CopyOf(devices);
  exdevices_ = CopyOf(exdevices);
  groups_ = CopyOf(groups);
}

qv::XmlNode::Ptr SavedDirectory::TakeDevices() {
  return Take(devices_);
}

qv::XmlNode::Ptr SavedDirectory::TakeExDevices() {
  return Take(exdevices_);
}

qv::XmlNode::Ptr SavedDirectory::TakeGroups() {
  return Take(groups_);
}

qv::XmlNode::Ptr SavedDirectory::DevicesToSave(const qv::XmlNode::Ptr& report) const {
  return Merged(devices_, report, "deviceId");
}

qv::XmlNode::Ptr SavedDirectory::ExDevicesToSave(const qv::XmlNode::Ptr& report) const {
  return Merged(exdevices_, report, "deviceId");
}

qv::XmlNode::Ptr SavedDirectory::GroupsToSave(const qv::XmlNode::Ptr& report) const {
  return Merged(groups_, report, "groupId");
}

std::set<qv::ID::Device> SavedDirectory::ExternalIds() const {
  std::set<qv::ID::Device> ids;
  ForEachExDevice(exdevices_, [&ids](const SharedExSipDevice& device) {
    // Id 0 marks a device saved without an id, so it reserves nothing.
    if (device->Id() != 0) ids.insert(device->Id());
  });
  return ids;
}

int SavedDirectory::HighestGroupId() const {
  int highest = 0;
  if (!groups_) return highest;
  // Any child counts, whatever its element name. An empty or absent section gives 0.
  for (const auto& group : groups_->GetChildren())
    highest = std::max(highest, group->GetChildDataNumber("groupId"));
  return highest;
}

std::set<std::string> SavedDirectory::GroupNames() const {
  std::set<std::string> names;
  if (!groups_) return names;
  for (const auto& group : groups_->GetChildren()) {
    const std::string name = group->GetChildData("name");
    // Only "group" elements are read. Empty names and kAllGroupName are never reserved.
    if (group->GetName() == "group" && !name.empty() && name != kAllGroupName) names.insert(name);
  }
  return names;
}

std::optional<qv::ID::Device> SavedDirectory::SipUserOwner(const std::string& user) const {
  if (devices_) {
    for (const auto& device : devices_->GetChildren()) {
      // Saved SIP devices are searched first and the first match returns. A mobile user with the
      // same SIP user is reached only when no device has it.
      if (device->GetName() == "device" && device->GetChildData("user") == user)
        return ToDeviceId(qv::ParseInt64(device->GetChildData("deviceId")));
    }
  }
  std::optional<qv::ID::Device> owner;
  ForEachExDevice(exdevices_, [&owner, &user](const SharedExSipDevice& device) {
    // The !owner test keeps the first matching mobile user.
    if (!owner && device->IsMobileUser() && device->SipUser() == user) owner = device->Id();
  });
  return owner;
}

SharedExSipDevice SavedDirectory::MobileUser(const std::string& email) const {
  SharedExSipDevice found;
  // An empty email matches nothing, so mobile users saved without one are never returned.
  if (email.empty()) return found;
  ForEachExDevice(exdevices_, [&found, &email](const SharedExSipDevice& device) {
    if (!found && device->IsMobileUser() && device->Email() == email) found = device;
  });
  return found;
}

}  // namespace qv_videointercom
