#pragma once
// The agent's ordered list of SIP devices: driver-backed devices and the
// mobile mirrors of external devices.

#include <cstddef>
#include <string>
#include <vector>

#include "directory/SipDevice.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class SipDeviceList {
 public:
  // Refuses null devices, devices with neither driver nor external device and ids
  // already in the list; each refusal is logged.
  bool Add(const SharedSipDevice& device);
  bool Remove(qv::ID::Device id);

  SharedSipDevice FindById(qv::ID::Device id) const;
  SharedSipDevice FindByKey(const std::string& key) const;
  // The first device whose driver reports |id|.
  SharedSipDevice FindByDriverDeviceId(qv::ID::Device id) const;
  // Null past the end.
  SharedSipDevice At(std::size_t index) const;
  std::size_t Size() const { return devices_.size(); }
  void Clear();
  const std::vector<SharedSipDevice>& Devices() const { return devices_; }
  std::vector<qv::IIntercomProxy*> Drivers() const;

  // Orders the devices a "devices" element names as its "device" children
  // do, and puts the rest after them in their present order. Unknown and
  // repeated ids are passed over. False only without an element.
  bool Reorder(const qv::XmlNode::Ptr& devices);
  void UpdateSipInfo(const std::string& domain, const std::string& realm);
  // Some device other than "admin" has a driver that is no door station and
  // whose third further value is below 2.
  bool HasIndoorPanel() const;

 private:
  std::vector<SharedSipDevice> devices_;
};

}  // namespace qv_videointercom
