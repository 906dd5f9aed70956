/*
 * Builds external devices from a command message or a saved exdevice element and writes them back,
 * all through ForEachField, so the readers and the writer share one field list. A FieldReader
 * wraps a lookup lambda, parses each present field by its type and records malformed input; the
 * device id is read apart from the list. The shared external id counter, the mobile user factory
 * and the splitting of the address of record are here too.
 */
#include "directory/ExternalSipDevice.h"

#include <limits>
#include <optional>

#include "directory/DirectoryChanges.h"
#include "directory/SipIdentity.h"
#include "directory/TextValues.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// The one list of fields and their XML names, in document order: the
// document writer and both readers walk it.
template <typename Fields, typename Visit>
void ForEachField(Fields& f, Visit&& visit) {
  // Adding a field here adds it to the document and to both readers at once; this order is the
  // order of the written children.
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

// Reads the present fields of a command message or an "exdevice" element
// through |text|. A field that does not read as its type keeps its default;
// the reader logs it and remembers that the input was malformed.
template <typename Text>
struct FieldReader {
  Text text;
  const char* operation;
  bool wellFormed = true;

  void operator()(const char* name, std::string& value) {
    if (auto read = text(name)) value = *read;
  }
  void operator()(const char* name, bool& value) {
    auto read = text(name);
    if (!read) return;
    // A value that does not parse leaves the default in place and marks the input malformed.
    if (auto parsed = ParseWholeBool(*read)) {
      value = *parsed;
    } else {
      Reject(name, *read);
    }
  }
  void operator()(const char* name, std::uint32_t& value) {
    auto read = text(name);
    if (!read) return;
    auto parsed = ParseWholeNumber(*read);
    // Numbers must parse and lie in 0 to 4294967295, so -1 or 5000000000 is rejected.
    if (parsed && FitsUInt32(*parsed)) {
      value = static_cast<std::uint32_t>(*parsed);
    } else {
      Reject(name, *read);
    }
  }
  void Reject(const char* name, const std::string& read) {
    wellFormed = false;
    LOG4CPLUS_WARN(Log(), "ExternalSipDevice::" << operation << " - " << name << " is not valid: " << read);
  }
};

template <typename Text>
FieldReader<Text> MakeReader(Text text, const char* operation) {
  return FieldReader<Text>{std::move(text), operation};
}

// An explicit id that is no usable external id reads as none.
qv::ID::Device RequestedId(std::int64_t value) {
  // Zero means none to ExternalDeviceList::Add, which then assigns a fresh id without a warning.
  const qv::ID::Device id = ToDeviceId(value);
  return id == kNoDeviceId ? 0 : id;
}

}  // namespace

void ExternalSipDevice::SetId(qv::ID::Device id) {
  id_ = id;
  DirectoryChanges::Note();
}

void ExternalSipDevice::SetFields(const ExternalDeviceFields& fields) {
  fields_ = fields;
  DirectoryChanges::Note();
}

IdCounter& ExternalSipDevice::Ids() {
  // One function-local counter is shared by every list built with the default argument.
  static IdCounter ids(kExternalIdBase, kNoDeviceId - 1);
  return ids;
}

SharedExSipDevice ExternalSipDevice::FromMessage(const qv::ICmdMessage& message, bool* wellFormed) {
  auto reader = MakeReader(
      [&message](const char* name) -> std::optional<std::string> {
        if (!message.ParamExists(name)) return std::nullopt;
        return message.GetParamString(name);
      },
      "FromMessage");
  ExternalDeviceFields fields;
  ForEachField(fields, reader);
  // The out flag is optional, and the device is returned even when some field was malformed.
  if (wellFormed) *wellFormed = reader.wellFormed;
  return std::make_shared<ExternalSipDevice>(RequestedId(message.GetParamNumber("deviceId")),
                                             std::move(fields));
}

SharedExSipDevice ExternalSipDevice::FromXml(const qv::XmlNode::Ptr& node) {
  // A null node yields null, which ExternalDeviceList::Add rejects with a logged error.
  if (!node) return nullptr;
  auto reader = MakeReader(
      [&node](const char* name) -> std::optional<std::string> {
        if (!node->ChildExists(name)) return std::nullopt;
        return node->GetChildData(name);
      },
      "FromXml");
  ExternalDeviceFields fields;
  ForEachField(fields, reader);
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
  // Secret generation can fail; the device is then refused rather than made without a password.
  if (fields.password.empty()) return nullptr;
  // Id 0 leaves numbering to ExternalDeviceList::Add.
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
  // The id is written first and apart from the field list, matching the readers, which take
  // deviceId separately.
  ForEachField(fields_, [&node](const char* name, const auto& value) { node->AddChild(name, value); });
  return node;
}

}  // namespace qv_videointercom
