// External devices, mobile users and SIP users given by name: their
// commands.

#include <cstdint>

#include "agent/IntercomAgent.h"
#include "agent/IntercomAgentQueue.h"
#include "agent/MessageParams.h"
#include "directory/DirectoryReports.h"
#include "directory/ReproUser.h"
#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

namespace {

// The device a message describes; null when a field or the id is malformed.
SharedExSipDevice DeviceFromMessage(const qv::ICmdMessage& message) {
  // wellFormed is cleared by FromMessage when a field is malformed. A deviceId that is present but
  // not a number also clears it; an absent deviceId does not.
  bool wellFormed = true;
  SharedExSipDevice device = ExternalSipDevice::FromMessage(message, &wellFormed);
  if (message.ParamExists("deviceId") && !NumberParam(message, "deviceId")) wellFormed = false;
  return wellFormed ? device : nullptr;
}

}  // namespace

IIntercomAgent::Reply IntercomAgent::OnReqAddExDevice(const Message& message) {
  // The work runs inside on_queue_, and the lambda's result becomes the reply. The device is
  // refused when the message is malformed or when AddExternalDevice refuses it.
  return on_queue_([this, &message] {
    SharedExSipDevice device = DeviceFromMessage(message);
    if (!device || !AddExternalDevice(device)) return FailReply();
    notify_exdevice_changed_();
    return SuccessReply();
  });
}

IIntercomAgent::Reply IntercomAgent::OnReqEditExDevice(const Message& message) {
  return on_queue_([this, &message] {
    // An edit must carry deviceId; without one it fails before any parsing.
    SharedExSipDevice edited = message.ParamExists("deviceId") ? DeviceFromMessage(message) : nullptr;
    if (!edited) return FailReply();
    // NumberParam has a value here, because DeviceFromMessage returns null when a present deviceId
    // is not a number.
    edited->SetId(ToDeviceId(*NumberParam(message, "deviceId")));
    // mirror_refused_ is checked first, so when it refuses, Edit is never called and the stored
    // device stays as it was.
    if (mirror_refused_(*edited) || !external_devices_.Edit(*edited)) return FailReply();
    // The mirror takes the new address and secret: the old ones stop working.
    sync_mirror_(*external_devices_.Find(edited->Id()));
    notify_exdevice_changed_("ExternalDeviceChanged", edited->Id());
    return SuccessReply();
  });
}

IIntercomAgent::Reply IntercomAgent::OnReqRemoveExDevice(const Message& message) {
  return on_queue_([this, &message] {
    // A missing or non-numeric id becomes 0, which fails unless a device with id 0 exists.
    const qv::ID::Device id = ToDeviceId(NumberParam(message, "deviceId").value_or(0));
    if (!external_devices_.Find(id)) return FailReply();
    remove_external_device_(id);
    return SuccessReply();
  });
}

void IntercomAgent::OnCmdSetMobileState(const qv::ICmdMessage& message) {
  auto deviceId = NumberParam(message, "deviceId");
  auto state = NumberParam(message, "CURRENT_STATE");
  SharedExSipDevice device = deviceId ? external_devices_.Find(ToDeviceId(*deviceId)) : nullptr;
  // The state must fit a uint32. For example, -1 and 4294967296 are refused, while 4294967295 is
  // accepted.
  if (!device || !state || *state < 0 || *state > UINT32_MAX) {
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::OnCmdSetMobileState - Needs the id of an external device and a state");
    return;
  }
  device->SetCurrentState(static_cast<std::uint32_t>(*state));
  notify_exdevice_changed_("ExternalDeviceChanged", device->Id());
}

SharedExSipDevice IntercomAgent::find_or_add_mobile_user_(const qv::ICmdMessage& message) {
  const std::string email = message.GetParamString("email");
  // While the agent waits for its address the saved users are not loaded;
  // the one of this e-mail is still the user asked for.
  if (SharedExSipDevice saved = saved_directory_.MobileUser(email)) return saved;
  auto user =
      external_devices_.FindOrCreateMobileUser(message.GetParamString("callerId"), email, proxy_server_ip_);
  // An existing user, where created is false, is returned as it is, and a null device passes
  // through as failure. Only a newly created user is added and triggers a refresh.
  if (!user.device || !user.created) return user.device;
  // If the list refuses the new user, the caller gets null, and no refresh is sent.
  if (!AddExternalDevice(user.device)) return nullptr;
  idagent_send_user_refresh_();
  return user.device;
}

IIntercomAgent::Reply IntercomAgent::OnReqAddMobileUser(const Message& message) {
  return on_queue_(
      [this, &message] { return find_or_add_mobile_user_(message) ? SuccessReply() : FailReply(); });
}

IIntercomAgent::Reply IntercomAgent::OnReqSetupMobileUser(const Message& message) {
  return on_queue_([this, &message] {
    SharedExSipDevice device = find_or_add_mobile_user_(message);
    if (!device) return FailReply();
    auto reply = qv::CreateXmlNode("mobile_user");
    // The reply carries the proxy address followed by the user's own document.
    reply->AddChild("sipproxyip", proxy_server_ip_);
    reply->AddChild(device->Document());
    return reply;
  });
}

// --- SIP users given by name -------------------------------------------------

IIntercomAgent::Reply IntercomAgent::OnReqGetUser(const Message& message) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqGetUser rCmd = " << RedactSecrets(message.ToXml()));
  return on_queue_([this, &message] {
    const DirectoryReports reports = reports_();
    // When both key and index are present, key wins.
    if (message.ParamExists("key")) return reports.get_device_user(message.GetParamString("key"));
    if (message.ParamExists("index")) {
      auto index = NumberParam(message, "index");
      // A malformed index fails with the same message as a request carrying neither parameter.
      return index ? reports.get_device_user_at(*index) : FailReply("OnReqGetUser: Invalid parameters");
    }
    return FailReply("OnReqGetUser: Invalid parameters");
  });
}

IIntercomAgent::Reply IntercomAgent::OnReqAddUser(const qv::ICmdMessage& message) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqAddUser rCmd = " << RedactSecrets(message.ToXml()));
  // A user with neither driver nor mobile source has no secret to check
  // against, so the list refuses it.
  if (!AddSipDevice(std::make_shared<ReproUser>(message, proxy_server_ip_, trunk_realm())))
    return FailReply();
  notify_device_changed_();
  return SuccessReply();
}

IIntercomAgent::Reply IntercomAgent::OnReqEraseUser(const qv::ICmdMessage& message) {
  const std::string key = message.GetParamString("key");
  SharedSipDevice device = sip_devices_.FindByKey(key);
  if (!device) {
    LOG4CPLUS_WARN(
        Log(), "IntercomAgent::OnReqEraseUser - Unable to erase sip entity " << key << ", entity not found.");
    return FailReply("Unable to erase sip entity " + key + ", entity not found.");
  }
  // The device leaves the SIP list first, and then every group.
  sip_devices_.Remove(device->Id());
  // Group copies would otherwise keep ringing an erased user.
  groups_.RemoveFromAllGroups(device->Id());
  notify_device_changed_();
  return SuccessReply();
}

}  // namespace qv_videointercom
