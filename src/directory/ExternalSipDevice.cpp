#include "directory/ExternalSipDevice.h"

#include <limits>

#include "agent/Log.h"
#include "directory/SipIdentity.h"

namespace qv_videointercom {
namespace {

// The one list of fields and their XML names, in document order: the
// document writer and both readers walk it.
template <typename Fields, typename Visit>
void ForEachField(Fields& f, Visit&& visit) {
  visit("callerId", f.callerId);
  visit("sipAOR", f.sipAOR);
  visit("password", f.password);
  visit("email", f.email);
  visit("useAltCamera", f.useAltCamera);
  visit("altCameraName", f.altCameraName);
  visit("altCameraDevId", f.altCameraDevId);
  visit("altCameraProxyId", f.altCameraProxyId);
  visit("isDoorStation", f.isDoorStation);
  visit("isMobileUser", f.isMobileUser);
  visit("currentState", f.currentState);
  visit("useCustomButton1", f.useCustomButton1);
  visit("customButton1Label", f.customButton1Label);
  visit("useCustomButton2", f.useCustomButton2);
  visit("customButton2Label", f.customButton2Label);
  visit("excludeFromSollum", f.excludeFromSollum);
}

bool FitsUInt32(std::int64_t value) {
  return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max();
}

// Reads present fields from a command message.
struct MessageReader {
  const qv::ICmdMessage& message;

  void operator()(const char* name, std::string& value) const {
    if (message.ParamExists(name)) value = message.GetParamString(name);
  }
  void operator()(const char* name, bool& value) const {
    if (message.ParamExists(name)) value = message.GetParamBool(name);
  }
  void operator()(const char* name, std::uint32_t& value) const {
    if (!message.ParamExists(name)) return;
    const std::int64_t number = message.GetParamNumber(name);
    if (FitsUInt32(number)) {
      value = static_cast<std::uint32_t>(number);
    } else {
      LOG4CPLUS_WARN(Log(),
                     "ExternalSipDevice::FromMessage - " << name << " out of range: " << number);
    }
  }
};

// Reads present fields from an "exdevice" element.
struct XmlReader {
  const qv::XmlNode& node;

  void operator()(const char* name, std::string& value) const {
    if (node.ChildExists(name)) value = node.GetChildData(name);
  }
  void operator()(const char* name, bool& value) const {
    if (node.ChildExists(name)) value = node.GetChildDataBool(name);
  }
  void operator()(const char* name, std::uint32_t& value) const {
    if (!node.ChildExists(name)) return;
    const std::int64_t number = qv::ParseInt64(node.GetChildData(name));
    if (FitsUInt32(number)) {
      value = static_cast<std::uint32_t>(number);
    } else {
      LOG4CPLUS_WARN(Log(), "ExternalSipDevice::FromXml - " << name << " out of range: " << number);
    }
  }
};

// An explicit id that is no usable external id reads as none.
qv::ID::Device RequestedId(std::int64_t value) {
  const qv::ID::Device id = ToDeviceId(value);
  return id == kNoDeviceId ? 0 : id;
}

}  // namespace

IdCounter& ExternalSipDevice::Ids() {
  static IdCounter ids(kExternalIdBase, kNoDeviceId - 1);
  return ids;
}

SharedExSipDevice ExternalSipDevice::FromMessage(const qv::ICmdMessage& message) {
  ExternalDeviceFields fields;
  ForEachField(fields, MessageReader{message});
  return std::make_shared<ExternalSipDevice>(RequestedId(message.GetParamNumber("deviceId")),
                                             std::move(fields));
}

SharedExSipDevice ExternalSipDevice::FromXml(const qv::XmlNode::Ptr& node) {
  if (!node) return nullptr;
  ExternalDeviceFields fields;
  ForEachField(fields, XmlReader{*node});
  return std::make_shared<ExternalSipDevice>(RequestedId(qv::ParseInt64(node->GetChildData("deviceId"))),
                                             std::move(fields));
}

SharedExSipDevice ExternalSipDevice::NewMobileUser(const std::string& callerId, const std::string& email,
                                                   const std::string& proxyAddress) {
  if (email.empty()) return nullptr;
  ExternalDeviceFields fields;
  fields.callerId = callerId;
  fields.sipAOR = MobileAddressOfRecord(email, proxyAddress);
  fields.password = GenerateMobilePassword();
  fields.email = email;
  fields.isMobileUser = true;
  if (fields.password.empty()) return nullptr;
  return std::make_shared<ExternalSipDevice>(0, std::move(fields));
}

std::string ExternalSipDevice::SipUser() const {
  return fields_.sipAOR.substr(0, fields_.sipAOR.find('@'));
}

std::string ExternalSipDevice::SipDomain() const {
  const auto at = fields_.sipAOR.find('@');
  return at == std::string::npos ? fields_.sipAOR : fields_.sipAOR.substr(at + 1);
}

std::string ExternalSipDevice::DisplayName() const {
  return std::string(KindText()) + "`" + fields_.callerId;
}

qv::XmlNode::Ptr ExternalSipDevice::Document() const {
  auto node = qv::CreateXmlNode("exdevice");
  node->AddChild("deviceId", id_);
  ForEachField(fields_, [&node](const char* name, const auto& value) { node->AddChild(name, value); });
  return node;
}

}  // namespace qv_videointercom
