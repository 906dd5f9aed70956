#pragma once
// The SIP devices, the external devices and the call groups taken together:
// the changes that must keep them consistent with each other (mobile
// mirrors, one user per key, group copies of removed devices) and the
// announcements each change makes. The lists themselves belong to the
// agent; this works on them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "directory/DirectoryReports.h"
#include "directory/ExternalDeviceList.h"
#include "directory/GroupTable.h"
#include "directory/SavedDirectory.h"
#include "directory/SipDeviceList.h"
#include "kestrin/interfaces/IIdentityAgent.h"
#include "kestrin/interfaces/IIntercomProxy.h"

namespace qv_videointercom {

// What the directory needs from outside: where its changes are announced,
// the trunk realm and the mobile mirror of an external device.
struct DirectoryHooks {
  // The SIP endpoints changed: user interfaces, host and FreeSWITCH's cache.
  std::function<void()> devices_changed;
  // A named notification to every device driver.
  std::function<void(const std::string& name, int first, int second)> notify_drivers;
  // The external devices changed: user interfaces and FreeSWITCH's cache.
  std::function<void()> exdevices_changed;
  // A mobile user was made: the identity agent should look at its users again.
  std::function<void()> mobile_user_added;
  // The cloud trunk's realm; empty while there is none.
  std::function<std::string()> realm;
  // The SIP device that mirrors external device |id|.
  std::function<SharedSipDevice(qv::ID::Device id)> make_mirror;
};

class IntercomDirectory {
 public:
  // |domain| is the SIP domain of every endpoint, read at each change;
  // |saved| holds what the saved state still reserves.
  IntercomDirectory(SipDeviceList& devices, ExternalDeviceList& exdevices, GroupTable& groups,
                    const SavedDirectory& saved, const std::string& domain, DirectoryHooks hooks);

  const SipDeviceList& Devices() const { return devices_; }
  const ExternalDeviceList& ExDevices() const { return exdevices_; }
  const GroupTable& Groups() const { return groups_; }
  const std::string& Domain() const { return domain_; }
  std::string Realm() const { return hooks_.realm(); }
  // The reports over the directory as it is now.
  DirectoryReports Reports() const;

  // --- SIP devices ------------------------------------------------------------
  // Refuses what the list refuses and a key another device (or a saved one
  // not applied yet) holds; a driver-backed device is announced.
  bool AddSipDevice(const SharedSipDevice& device);
  // AddSipDevice, and the endpoints announced whatever the device.
  bool AddUser(const SharedSipDevice& device);
  // The device leaves its groups too; the drivers hear "DeviceRemoved".
  bool RemoveSipDevice(qv::ID::Device id);
  // As RemoveSipDevice for the device of |key|, without telling the drivers.
  bool EraseUser(const std::string& key);
  // Adds a device for each driver not in the list yet, refreshes the
  // identity of the others, and gives every driver the domain and realm.
  void AdoptDrivers(const std::vector<qv::IIntercomProxy*>& drivers);

  // --- external devices --------------------------------------------------------
  bool AddExternalDevice(const SharedExSipDevice& device);
  // The external devices announced once more, without a driver notification.
  void AnnounceExDevices();
  // Copies |edited| into the device of its id; its mirror follows.
  bool EditExternalDevice(const ExternalSipDevice& edited);
  // The device goes with its mirror and its group copies.
  bool RemoveExternalDevice(qv::ID::Device id);
  bool SetMobileState(qv::ID::Device id, std::uint32_t state);
  // The mobile user of |email|: the saved one while saved users wait, the
  // one already listed, or a new one (added and announced). Null when it
  // cannot be made or added.
  SharedExSipDevice FindOrAddMobileUser(const std::string& callerId, const std::string& email);
  // Removes the mobile users |identity| does not know; without one, only logs.
  void ValidateUsers(qv::IIdentityAgent* identity);
  // Applies the saved external devices and device order: the devices load,
  // mobile users move to the domain, the unknown ones go, and the mirrors
  // are made before the order is applied. Either may be null.
  void LoadExternalDevices(const qv::XmlNode::Ptr& exdevices, const qv::XmlNode::Ptr& order,
                           qv::IIdentityAgent* identity);

  // --- groups ------------------------------------------------------------------
  // Every change below is announced; a failed one changes nothing.
  IntercomGroup::Ptr CreateGroup(const std::string& name);
  bool RenameGroup(int id, const std::string& name);
  IntercomGroup::Ptr CopyGroup(int id, const std::string& name);
  bool DeleteGroup(int id);
  // True also when the device is a member already (nothing announced then).
  bool AddToGroup(const std::string& groupName, qv::ID::Device id);
  bool RemoveFromGroup(const std::string& groupName, qv::ID::Device id);
  bool SetGroupState(int id, const std::string& name, const std::string& xml);
  bool SetGroupDevices(const std::string& groupName, const std::string& xml);
  bool SetRingType(const std::string& groupName, const std::string& ringType);
  // SetGroupDevices unannounced: the driver that sets the members is the one
  // that would hear of it.
  bool SetGroupMembersQuietly(const std::string& groupName, const std::string& xml);
  void LoadGroups(const qv::XmlNode::Ptr& groups);

 private:
  bool KeyTaken(const std::string& key, qv::ID::Device except) const;
  bool MirrorRefused(const ExternalSipDevice& device) const;
  bool Mirrored(const ExternalSipDevice& device) const;
  // Creates, refreshes or drops the mobile mirror of |device|.
  void SyncMirror(const ExternalSipDevice& device);
  // The SIP device of |id| and its group copies go.
  void DropSipDevice(qv::ID::Device id);
  void ExDevicesChanged(const char* notification, qv::ID::Device id);
  void GroupChanged(int id);

  SipDeviceList& devices_;
  ExternalDeviceList& exdevices_;
  GroupTable& groups_;
  const SavedDirectory& saved_;
  const std::string& domain_;
  DirectoryHooks hooks_;
};

}  // namespace qv_videointercom
