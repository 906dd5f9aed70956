/*
 * Builds the XML replies of the directory reports from the SIP devices, external devices and
 * groups held by reference, plus the proxy address. Device lists come either from each device's
 * own user document or from text that its driver returns, parsed one device at a time. Entries
 * with no driver, or whose text does not parse, are left out without a log line. Single lookups
 * return their document, or a "fail" element carrying the reason once it has been logged as an
 * error or a warning.
 */
#include "directory/DirectoryReports.h"

#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

const char* const kLog = "DirectoryReports::";

// Driver documents are the drivers' own; one that does not parse is left out.
qv::XmlNode::Ptr ParseDriverDocument(const std::string& text) {
  // A parse that fails gives null rather than a document, so callers can skip or fail on it.
  auto document = qv::CreateXmlDocument(text);
  return document ? document->GetRoot() : nullptr;
}

// Only the log level depends on |error|; the reply is the same fail element either way.
qv::XmlNode::Ptr FailWith(const std::string& operation, const std::string& reason, bool error) {
  if (error) {
    LOG4CPLUS_ERROR(Log(), kLog << operation << " - " << reason);
  } else {
    LOG4CPLUS_WARN(Log(), kLog << operation << " - " << reason);
  }
  return FailReply(reason);
}

qv::XmlNode::Ptr CustomButtonsDocument(const ExternalSipDevice& device) {
  const ExternalDeviceFields& f = device.Fields();
  auto node = qv::CreateXmlNode("custom_buttons");
  node->AddChild("deviceId", device.Id());
  const struct {
    bool use;
    // A reference to the device's own label, valid while |device| is.
    const std::string& label;
  } buttons[] = {{f.useCustomButton1, f.customButton1Label}, {f.useCustomButton2, f.customButton2Label}};
  // Buttons are numbered 1 and 2 in the order of the array above.
  int buttonId = 1;
  for (const auto& button : buttons) {
    auto child = node->AddChild("custom_button");
    child->AddChild("buttonId", buttonId++);
    child->AddChild("useCustomButton", button.use);
    child->AddChild("customButtonLabel", button.label);
  }
  return node;
}

}  // namespace

qv::XmlNode::Ptr SuccessReply() {
  return qv::CreateXmlNode("success");
}

qv::XmlNode::Ptr FailReply(const std::string& text) {
  return qv::CreateXmlNode("fail", text);
}

// The lists and the table are kept as references, so they must outlive the reports; only the proxy
// address is copied.
DirectoryReports::DirectoryReports(const SipDeviceList& devices, const ExternalDeviceList& exdevices,
                                   const GroupTable& groups, std::string proxyAddress)
    : devices_(devices), exdevices_(exdevices), groups_(groups), proxy_address_(std::move(proxyAddress)) {}

qv::XmlNode::Ptr DirectoryReports::get_device_users() const {
  LOG4CPLUS_TRACE(Log(), kLog << "get_device_users called.");
  auto list = qv::CreateXmlNode("devices");
  // Every device is included, whether or not it has a driver.
  for (const auto& device : devices_.Devices()) list->AddChild(device->UserDocument());
  LOG4CPLUS_TRACE(Log(), kLog << "get_device_users - Number of Devices = " << list->GetChildCount());
  return list;
}

// Shared by get_exdevices and get_exdevice_list_xml, which differ only in the root name and the
// log text.
qv::XmlNode::Ptr DirectoryReports::ExDeviceReport(const char* operation, const char* root) const {
  LOG4CPLUS_TRACE(Log(), kLog << operation << " called.");
  auto list = qv::CreateXmlNode(root);
  for (const auto& device : exdevices_.Devices()) list->AddChild(device->Document());
  LOG4CPLUS_TRACE(Log(), kLog << operation << " - Number of ExDevices = " << list->GetChildCount());
  return list;
}

qv::XmlNode::Ptr DirectoryReports::get_exdevices() const {
  return ExDeviceReport("get_exdevices", "exdevices");
}

qv::XmlNode::Ptr DirectoryReports::get_exdevice_list_xml() const {
  return ExDeviceReport("get_exdevice_list_xml", "exdevice_list");
}

qv::XmlNode::Ptr DirectoryReports::DriverReport(const char* operation, const char* root,
                                                const std::vector<SharedSipDevice>& devices,
                                                DriverDocument document, bool skipAdmin) const {
  LOG4CPLUS_TRACE(Log(), kLog << operation << " called.");
  auto list = qv::CreateXmlNode(root);
  for (const auto& device : devices) {
    if (!device->Driver() || (skipAdmin && device->SipUser() == kAdminUser)) continue;
    if (auto parsed = ParseDriverDocument((device->Driver()->*document)())) list->AddChild(parsed);
  }
  LOG4CPLUS_TRACE(Log(), kLog << operation << " - Number of Devices = " << list->GetChildCount());
  return list;
}

qv::XmlNode::Ptr DirectoryReports::get_device_list_xml() const {
  // The same content as get_devices under a different root: the admin device is left out of both.
  return DriverReport("get_device_list_xml", "device_list", devices_.Devices(),
                      &qv::IIntercomProxy::GetDeviceDocument, true);
}

qv::XmlNode::Ptr DirectoryReports::get_devices() const {
  return DriverReport("get_devices", "devices", devices_.Devices(), &qv::IIntercomProxy::GetDeviceDocument,
                      true);
}

qv::XmlNode::Ptr DirectoryReports::get_state_list() const {
  // The one driver report that keeps the admin device.
  return DriverReport("get_state_list", "state_list", devices_.Devices(),
                      &qv::IIntercomProxy::GetStateDocument, false);
}

qv::XmlNode::Ptr DirectoryReports::get_group_device_list(int groupId) const {
  std::vector<SharedSipDevice> members;
  for (qv::ID::Device id : groups_.DeviceIds(groupId, devices_)) {
    // Ids that the group table gives but the device list does not hold are dropped; the rest keep
    // the table's order.
    if (SharedSipDevice device = devices_.FindById(id)) members.push_back(device);
  }
  return DriverReport("get_group_device_list", "device_list", members,
                      &qv::IIntercomProxy::GetDeviceStateDocument, true);
}

qv::XmlNode::Ptr DirectoryReports::get_all_group() const {
  // Group 0 is built on demand from copies of every device rather than stored in the table.
  IntercomGroup all(0, kAllGroupName, proxy_address_);
  for (const auto& device : devices_.Devices()) all.AddCopyOf(*device);
  return all.Document();
}

qv::XmlNode::Ptr DirectoryReports::get_group_list(bool includeAll) const {
  LOG4CPLUS_TRACE(Log(), kLog << "get_group_list called.");
  auto list = qv::CreateXmlNode("groups");
  // When asked for, the all group comes first; the hidden group is never listed.
  if (includeAll) list->AddChild(get_all_group());
  for (const auto& group : groups_.Groups()) {
    if (group->Name() != kHiddenGroupName) list->AddChild(group->Document());
  }
  LOG4CPLUS_TRACE(Log(), kLog << "get_group_list - Number of Groups = " << list->GetChildCount());
  return list;
}

qv::XmlNode::Ptr DirectoryReports::get_endpoint_list() const {
  LOG4CPLUS_TRACE(Log(), kLog << "get_endpoint_list called.");
  auto list = qv::CreateXmlNode("endpoint_list");
  // The three reports are nested in this order: devices, external devices, groups.
  list->AddChild(get_devices());
  list->AddChild(get_exdevices());
  list->AddChild(get_groups());
  return list;
}

qv::XmlNode::Ptr DirectoryReports::get_group(int groupId) const {
  // An unknown id gives null, not a fail reply.
  if (groupId == 0) return get_all_group();
  IntercomGroup::Ptr group = groups_.Find(groupId);
  return group ? group->Document() : nullptr;
}

qv::XmlNode::Ptr DirectoryReports::get_device_state(std::int64_t deviceId) const {
  const char* op = "get_device_state";
  const qv::ID::Device id = ToDeviceId(deviceId);
  if (id == 0)
    return FailWith(op, "DeviceID and/or SipAOR are missing or invalid in the command message", true);
  // Ids at or above kExternalIdBase name external devices, which have no driver to ask.
  if (id >= kExternalIdBase) {
    return FailWith(op, "DeviceID and/or SipAOR reference an external device with no device proxy", true);
  }
  SharedSipDevice device = devices_.FindById(id);
  if (!device || !device->Driver()) {
    return FailWith(op, "DeviceID and/or SipAOR reference a device proxy that can not be found", true);
  }
  LOG4CPLUS_DEBUG(Log(), kLog << op << " - Returning data for device(" << id << ")");
  auto state = ParseDriverDocument(device->Driver()->GetDeviceStateDocument());
  // A driver text that does not parse is logged as a warning rather than an error.
  return state ? state
               : FailWith(op, "device state data for device " + std::to_string(id) + " is not valid", false);
}

qv::XmlNode::Ptr DirectoryReports::get_device_state_by_aor(const std::string& sipAor) const {
  LOG4CPLUS_DEBUG(Log(), kLog << "get_device_state - Requesting data for device(" << sipAor << ")");
  SharedSipDevice device = devices_.FindByKey(sipAor);
  // An unknown AOR, or a device without a driver, passes 0, so the reply is the "missing or
  // invalid" failure.
  return get_device_state(device && device->Driver() ? device->Driver()->GetProxyDeviceId() : 0);
}

qv::XmlNode::Ptr DirectoryReports::get_exdevice_info(std::int64_t deviceId) const {
  const char* op = "get_exdevice_info";
  LOG4CPLUS_DEBUG(Log(), kLog << op << " - Requesting data for device(" << deviceId << ")");
  SharedExSipDevice device = exdevices_.Find(ToDeviceId(deviceId));
  if (!device) return FailWith(op, "Passed invalid device id of " + std::to_string(deviceId), false);
  LOG4CPLUS_DEBUG(Log(), kLog << op << " - Returning data for device(" << deviceId << ")");
  return device->Document();
}

qv::XmlNode::Ptr DirectoryReports::get_custom_buttons(std::int64_t deviceId) const {
  const char* op = "get_custom_buttons";
  const std::string invalid = "passed invalid device id of " + std::to_string(deviceId);
  // External ids are answered from the stored fields. Other ids need a driver, and an empty text
  // fails with a different reason from one that does not parse.
  if (deviceId >= kExternalIdBase) {
    SharedExSipDevice device = exdevices_.Find(ToDeviceId(deviceId));
    return device ? CustomButtonsDocument(*device) : FailWith(op, invalid, false);
  }
  SharedSipDevice device = devices_.FindById(ToDeviceId(deviceId));
  if (!device || !device->Driver()) return FailWith(op, invalid, false);
  const std::string text = device->Driver()->GetCustomButtonsDocument();
  const std::string prefix = "custom button data for device " + std::to_string(deviceId);
  if (text.empty()) return FailWith(op, prefix + " is empty", false);
  auto buttons = ParseDriverDocument(text);
  return buttons ? buttons : FailWith(op, prefix + " is not valid", false);
}

qv::XmlNode::Ptr DirectoryReports::get_device_user_at(std::int64_t index) const {
  // A negative index is refused before At is called; At finding nothing at the index fails the
  // same way.
  SharedSipDevice device = index >= 0 ? devices_.At(static_cast<std::size_t>(index)) : nullptr;
  if (!device) {
    LOG4CPLUS_WARN(
        Log(), kLog << "get_device_user - No entity located at index " << index << ".  Not that many items");
    return FailReply();
  }
  // Only the key is returned, not the user document.
  return qv::CreateXmlNode("key", device->Key());
}

qv::XmlNode::Ptr DirectoryReports::get_device_user(const std::string& key) const {
  if (SharedSipDevice device = devices_.FindByKey(key)) return device->UserDocument();
  // When the exact key is not found, the local key is tried, and it is accepted only for a mobile
  // user. An empty local key skips that step and gives the shorter message.
  const std::string localKey = LocalKey(key, proxy_address_);
  if (!localKey.empty()) {
    SharedSipDevice device = devices_.FindByKey(localKey);
    if (device && device->IsMobileUser()) return device->UserDocument();
    return FailWith("get_device_user",
                    "Unable to find sip entity by key(" + key + ") or local key(" + localKey + ")", false);
  }
  return FailWith("get_device_user", "Unable to find sip entity by key(" + key + ")", false);
}

qv::XmlNode::Ptr DirectoryReports::get_sip_user_group(const std::string& groupName) const {
  auto keys = groups_.SipUserKeys(groupName, devices_);
  // An empty result means no such group and gives a bare fail; a known group with no users gives
  // an empty SipGroup.
  if (!keys) return FailReply();
  auto group = qv::CreateXmlNode("SipGroup");
  group->SetAttribute("GroupName", groupName);
  for (const auto& key : *keys) group->AddChild("key", key);
  return group;
}

}  // namespace qv_videointercom
