#pragma once
// The agent's external devices in insertion order, and their validation
// against the host's identity agent.

#include <set>
#include <string>
#include <vector>

#include "directory/ExternalSipDevice.h"
#include "kestrin/XmlNode.h"
#include "kestrin/interfaces/IIdentityAgent.h"

namespace qv_videointercom {

class ExternalDeviceList {
 public:
  explicit ExternalDeviceList(IdCounter& ids = ExternalSipDevice::Ids()) : ids_(ids) {}

  // Appends |device|. An id that is missing, at or below 101000, all ones or
  // already in use is replaced by a new one; the counter is raised past the
  // id kept. False (logged) for a null device or when no id is left.
  bool Add(const SharedExSipDevice& device);
  bool Remove(qv::ID::Device id);
  // Keeps |ids|, those of saved devices not loaded yet, from every device
  // added meanwhile, asked for or handed out; loading ends the reservation.
  void ReserveIds(const std::set<qv::ID::Device>& ids);
  // Copies every field of |edited| into the device of its id.
  bool Edit(const ExternalSipDevice& edited);

  SharedExSipDevice Find(qv::ID::Device id) const;
  SharedExSipDevice FindByAor(const std::string& sipAor) const;
  const std::vector<SharedExSipDevice>& Devices() const { return devices_; }
  std::size_t Size() const { return devices_.size(); }
  void Clear();

  // Appends the "exdevice" children of a saved "exdevices" element; returns
  // how many were added. Ends the reservation of saved ids.
  std::size_t Load(const qv::XmlNode::Ptr& exdevices);
  // Mobile users are reached at the SIP proxy: their addresses of record
  // take |address| as their host.
  void MoveMobileUsersTo(const std::string& address);

  // The mobile user of |email|: |device| is the one already holding its
  // address of record, or a new one for the caller to add (|created|).
  // Null when the e-mail is empty or makes no plain SIP user (see
  // IsPlainSipUser), the address belongs to another e-mail or no secret
  // could be generated.
  struct MobileUser {
    SharedExSipDevice device;
    bool created = false;
  };
  MobileUser FindOrCreateMobileUser(const std::string& callerId, const std::string& email,
                                    const std::string& proxyAddress) const;

  bool is_valid_user(const SharedExSipDevice& device, qv::IIdentityAgent* identity) const;
  // Removes every invalid device; returns their ids so that their mirrors
  // and group copies can go too. Without an identity agent nothing is removed.
  std::vector<qv::ID::Device> validate_users(qv::IIdentityAgent* identity);

 private:
  IdCounter& ids_;
  std::set<qv::ID::Device> reserved_ids_;
  std::vector<SharedExSipDevice> devices_;
};

}  // namespace qv_videointercom
