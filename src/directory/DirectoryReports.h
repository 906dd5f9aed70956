#pragma once
// The XML reports of the directory: device, external device and group lists
// for user interfaces, drivers and the saved state, and the per-device
// requests. A report reads the containers as they are when it is called.

#include <cstdint>
#include <string>

#include "directory/ExternalDeviceList.h"
#include "directory/GroupTable.h"
#include "directory/SipDeviceList.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

// Replies of UI requests: an element "success" or "fail", with |text|.
qv::XmlNode::Ptr SuccessReply();
qv::XmlNode::Ptr FailReply(const std::string& text = std::string());

class DirectoryReports {
 public:
  DirectoryReports(const SipDeviceList& devices, const ExternalDeviceList& exdevices,
                   const GroupTable& groups, std::string proxyAddress);

  // "devices": the device user document of every SIP device.
  qv::XmlNode::Ptr get_device_users() const;
  // "exdevices": the document of every external device.
  qv::XmlNode::Ptr get_exdevices() const;
  // "device_list": the driver's device document of every driver-backed
  // device other than "admin"; get_devices() is the same under "devices".
  qv::XmlNode::Ptr get_device_list_xml() const;
  qv::XmlNode::Ptr get_devices() const;
  // "exdevice_list": the same content as get_exdevices().
  qv::XmlNode::Ptr get_exdevice_list_xml() const;
  // "groups": the "All" group first when asked, then every group in id
  // order except the hidden one.
  qv::XmlNode::Ptr get_group_list(bool includeAll) const;
  qv::XmlNode::Ptr get_groups() const { return get_group_list(true); }
  // "device_list": the driver's device state document of each member (every
  // SIP device for 0) that has a driver and is not "admin".
  qv::XmlNode::Ptr get_group_device_list(int groupId) const;
  // "endpoint_list": get_devices(), get_exdevices(), get_groups().
  qv::XmlNode::Ptr get_endpoint_list() const;
  // "state_list": the driver's state document of every driver-backed device.
  qv::XmlNode::Ptr get_state_list() const;
  // One "group": the "All" group for 0; null for an unknown id.
  qv::XmlNode::Ptr get_group(int groupId) const;
  qv::XmlNode::Ptr get_all_group() const;

  // Per-device requests: the reply document, or "fail" with the reason.
  qv::XmlNode::Ptr get_device_state(std::int64_t deviceId) const;
  // The device whose key is |sipAor|, by its driver's device id.
  qv::XmlNode::Ptr get_device_state_by_aor(const std::string& sipAor) const;
  qv::XmlNode::Ptr get_exdevice_info(std::int64_t deviceId) const;
  qv::XmlNode::Ptr get_custom_buttons(std::int64_t deviceId) const;
  // "key" holding the key of the device at |index|.
  qv::XmlNode::Ptr get_device_user_at(std::int64_t index) const;
  // The device user document of the device of |key|, or of the mobile
  // device of the same user at the proxy address.
  qv::XmlNode::Ptr get_device_user(const std::string& key) const;
  // "SipGroup" with one "key" per SIP user of the group.
  qv::XmlNode::Ptr get_sip_user_group(const std::string& groupName) const;

 private:
  using DriverDocument = std::string (qv::IIntercomProxy::*)() const;
  qv::XmlNode::Ptr DriverReport(const char* operation, const char* root,
                                const std::vector<SharedSipDevice>& devices, DriverDocument document,
                                bool skipAdmin) const;
  qv::XmlNode::Ptr ExDeviceReport(const char* operation, const char* root) const;

  const SipDeviceList& devices_;
  const ExternalDeviceList& exdevices_;
  const GroupTable& groups_;
  const std::string proxy_address_;
};

}  // namespace qv_videointercom
