// Commands on external devices, mobile users and SIP users given by name.

#include "endpoints/DeviceCommands.h"

#include <cstdint>

#include "directory/ReproUser.h"
#include "directory/SipIdentity.h"
#include "feature/MessageParams.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// The device a message describes; null when a field or the id is malformed.
SharedExSipDevice DeviceFromMessage(const qv::ICmdMessage& message) {
  // Starts true; ExternalSipDevice::FromMessage clears it through the pointer when a field is
  // malformed.
  bool wellFormed = true;
  SharedExSipDevice device = ExternalSipDevice::FromMessage(message, &wellFormed);
  // An absent deviceId is accepted, which is how ADD_EXDEVICE works. A present one that does not
  // read as a number, such as "abc", makes the whole message malformed.
  if (message.ParamExists("deviceId") && !NumberParam(message, "deviceId")) wellFormed = false;
  return wellFormed ? device : nullptr;
}

}  // namespace

DeviceCommands::Reply DeviceCommands::OnReqAddExDevice(const Message& message) {
  // The lambda captures the message by reference; this holds because on_queue_ waits for the
  // result before this call returns.
  return on_queue_([this, &message] {
    SharedExSipDevice device = DeviceFromMessage(message);
    // The short-circuit keeps a null device from reaching the directory. An add the directory
    // refuses returns a fail reply without announcing anything.
    if (!device || !directory_.AddExternalDevice(device)) return FailReply();
    // The announcement runs only after a successful add.
    directory_.AnnounceExDevices();
    return SuccessReply();
  });
}

DeviceCommands::Reply DeviceCommands::OnReqEditExDevice(const Message& message) {
  return on_queue_([this, &message] {
    // An edit needs an id. Without deviceId there is nothing to edit, so the device is not even
    // parsed.
    SharedExSipDevice edited = message.ParamExists("deviceId") ? DeviceFromMessage(message) : nullptr;
    if (!edited) return FailReply();
    // DeviceFromMessage has already checked that a present deviceId is numeric, so this optional
    // is engaged. The id from the message is stamped onto the edited copy before the directory
    // matches it.
    edited->SetId(ToDeviceId(*NumberParam(message, "deviceId")));
    return directory_.EditExternalDevice(*edited) ? SuccessReply() : FailReply();
  });
}

DeviceCommands::Reply DeviceCommands::OnReqRemoveExDevice(const Message& message) {
  return on_queue_([this, &message] {
    // A missing or non-numeric deviceId becomes id 0, and the directory's answer for that id
    // decides the reply.
    const qv::ID::Device id = ToDeviceId(NumberParam(message, "deviceId").value_or(0));
    return directory_.RemoveExternalDevice(id) ? SuccessReply() : FailReply();
  });
}

// A host command with no reply; it calls the directory directly instead of going through
// on_queue_.
void DeviceCommands::OnCmdSetMobileState(const Message& message) {
  auto deviceId = NumberParam(message, "deviceId");
  auto state = NumberParam(message, "CURRENT_STATE");
  // The range check comes before the narrowing cast. For example, -1 and 4294967296 are rejected,
  // while 4294967295 passes.
  const bool valid = deviceId && state && *state >= 0 && *state <= UINT32_MAX;
  // One warning covers both bad parameters and a state the directory refuses.
  if (!valid || !directory_.SetMobileState(ToDeviceId(*deviceId), static_cast<std::uint32_t>(*state))) {
    LOG4CPLUS_WARN(Log(),
                   "DeviceCommands::OnCmdSetMobileState - Needs the id of an external device and a state");
  }
}

DeviceCommands::Reply DeviceCommands::OnReqAddMobileUser(const Message& message) {
  return on_queue_([this, &message] {
    SharedExSipDevice user =
        directory_.FindOrAddMobileUser(message.GetParamString("callerId"), message.GetParamString("email"));
    // The reply succeeds whenever the directory hands back a device and fails only on null.
    return user ? SuccessReply() : FailReply();
  });
}

DeviceCommands::Reply DeviceCommands::OnReqSetupMobileUser(const Message& message) {
  return on_queue_([this, &message] {
    SharedExSipDevice device =
        directory_.FindOrAddMobileUser(message.GetParamString("callerId"), message.GetParamString("email"));
    if (!device) return FailReply();
    // The reply is a mobile_user node holding the directory's domain as sipproxyip, followed by
    // the device's own document.
    auto reply = qv::CreateXmlNode("mobile_user");
    reply->AddChild("sipproxyip", directory_.Domain());
    reply->AddChild(device->Document());
    return reply;
  });
}

DeviceCommands::Reply DeviceCommands::OnReqAddUser(const Message& message) {
  // The message is logged only after RedactSecrets has passed over its XML.
  LOG4CPLUS_TRACE(Log(), "DeviceCommands::OnReqAddUser rCmd = " << RedactSecrets(message.ToXml()));
  // A user with neither driver nor mobile source has no secret to check
  // against, so the list refuses it.
  const bool added =
      directory_.AddUser(std::make_shared<ReproUser>(message, directory_.Domain(), directory_.Realm()));
  return added ? SuccessReply() : FailReply();
}

DeviceCommands::Reply DeviceCommands::OnReqEraseUser(const Message& message) {
  const std::string key = message.GetParamString("key");
  if (directory_.EraseUser(key)) return SuccessReply();
  LOG4CPLUS_WARN(
      Log(), "DeviceCommands::OnReqEraseUser - Unable to erase sip entity " << key << ", entity not found.");
  // The failure text echoes the key, even when the key is empty.
  return FailReply("Unable to erase sip entity " + key + ", entity not found.");
}

}  // namespace qv_videointercom
