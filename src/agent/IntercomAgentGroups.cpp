// Call group commands. Every change is announced to the user interfaces,
// FreeSWITCH and the intercom drivers.

#include "agent/IntercomAgent.h"
#include "agent/IntercomAgentQueue.h"
#include "agent/MessageParams.h"
#include "directory/DirectoryReports.h"
#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// Turns a table operation's success flag into the agent's generic success or failure reply, so
// handlers that only learn true or false can return it directly.
IIntercomAgent::Reply Result(bool ok) {
  return ok ? SuccessReply() : FailReply();
}

// A missing deviceId leaves the optional empty and becomes device 0 through value_or, so the
// caller gets an id rather than a failure; OnReqDeleteDeviceFromGroup instead refuses a missing
// id.
qv::ID::Device DeviceIdParam(const qv::ICmdMessage& message) {
  return ToDeviceId(NumberParam(message, "deviceId").value_or(0));
}

}  // namespace

// Shared by the plain and the custom create requests: the group is created with the current proxy
// server address, then the device-changed notice and a GroupAdded event carrying the new group's
// id go out, with -1 in the unused second slot.
bool IntercomAgent::add_group_(const std::string& name) {
  // The table refuses (and logs) "All", empty and taken names.
  IntercomGroup::Ptr group = groups_.Create(name, proxy_server_ip_);
  if (!group) return false;
  notify_device_changed_();
  notify_devices_("GroupAdded", group->Id(), -1);
  return true;
}

IIntercomAgent::Reply IntercomAgent::OnReqCreateGroup(const Message& message) {
  // The lambda captures message by reference, which holds because on_queue_ hands the lambda's
  // result back to this call before it returns.
  return on_queue_([this, &message] { return Result(add_group_(message.GetParamString("name"))); });
}

IIntercomAgent::Reply IntercomAgent::OnReqCreateCustomGroup(const Message& message) {
  return on_queue_([this, &message]() -> Reply {
    const std::string name = message.GetParamString("name");
    if (!add_group_(name)) return FailReply();
    // Unlike OnReqCreateGroup, the reply carries the new id in a CustomGroupID node; the group is
    // looked up again by name because add_group_ reports only success.
    return qv::CreateXmlNode("CustomGroupID", groups_.FindByName(name)->Id());
  });
}

IIntercomAgent::Reply IntercomAgent::OnReqRenameGroup(const Message& message) {
  return on_queue_([this, &message] {
    // An absent groupId short-circuits to failure before Rename runs; on success both notices name
    // the renamed group through GroupChanged.
    auto groupId = IntParam(message, "groupId");
    if (!groupId || !groups_.Rename(*groupId, message.GetParamString("name"))) return FailReply();
    notify_device_changed_();
    notify_devices_("GroupChanged", *groupId, -1);
    return SuccessReply();
  });
}

IIntercomAgent::Reply IntercomAgent::OnReqCopyGroup(const qv::ICmdMessage& message) {
  // Runs on the caller's thread without on_queue_. Copy is given the new name, the proxy address
  // and the device table; a missing groupId or a refused copy leaves copy null and the reply
  // fails, otherwise the reply is the new group's whole document.
  auto groupId = IntParam(message, "groupId");
  IntercomGroup::Ptr copy =
      groupId ? groups_.Copy(*groupId, message.GetParamString("name"), proxy_server_ip_, sip_devices_)
              : nullptr;
  if (!copy) return FailReply();
  notify_device_changed_();
  notify_devices_("GroupAdded", copy->Id(), -1);
  return copy->Document();
}

IIntercomAgent::Reply IntercomAgent::OnReqDeleteGroup(const Message& message) {
  return on_queue_([this, &message] {
    auto groupId = IntParam(message, "groupId");
    // GroupRemoved echoes the id from the request, since the deleted group can no longer be looked
    // up.
    if (!groupId || !groups_.Delete(*groupId)) return FailReply();
    notify_device_changed_();
    notify_devices_("GroupRemoved", *groupId, -1);
    return SuccessReply();
  });
}

IIntercomAgent::Reply IntercomAgent::OnReqAddDeviceToGroup(const Message& message) {
  return on_queue_([this, &message] {
    const std::string name = message.GetParamString("name");
    // Three outcomes: kFailed fails, kAlreadyMember succeeds without any notice, so adding the
    // same device twice announces nothing the second time; only kAdded falls through to the
    // notices below.
    switch (groups_.AddMember(name, DeviceIdParam(message), sip_devices_)) {
      case GroupTable::MemberAdd::kFailed:
        return FailReply();
      case GroupTable::MemberAdd::kAlreadyMember:
        return SuccessReply();
      case GroupTable::MemberAdd::kAdded:
        break;
    }
    notify_device_changed_();
    // The group is found again by name because AddMember works by name while GroupChanged needs
    // the numeric id.
    notify_devices_("GroupChanged", groups_.FindByName(name)->Id(), -1);
    return SuccessReply();
  });
}

IIntercomAgent::Reply IntercomAgent::OnReqDeleteDeviceFromGroup(const Message& message) {
  return on_queue_([this, &message] {
    const std::string name = message.GetParamString("name");
    auto deviceId = NumberParam(message, "deviceId");
    // Here a missing deviceId fails outright instead of defaulting to 0 as DeviceIdParam does.
    if (!deviceId || !groups_.RemoveMember(name, ToDeviceId(*deviceId))) return FailReply();
    notify_device_changed_();
    notify_devices_("GroupChanged", groups_.FindByName(name)->Id(), -1);
    return SuccessReply();
  });
}

IIntercomAgent::Reply IntercomAgent::SetGroupState(const Message& message) {
  return on_queue_([this, &message] {
    auto groupId = IntParam(message, "groupId");
    // SetState takes both the name and the xml together with the proxy address and the devices; on
    // success GroupChanged goes out with -1 in place of a group id, unlike the per-group handlers.
    if (!groupId || !groups_.SetState(*groupId, message.GetParamString("name"), message.GetParamString("xml"),
                                      proxy_server_ip_, sip_devices_)) {
      return FailReply();
    }
    notify_device_changed_();
    notify_devices_("GroupChanged", -1, -1);
    return SuccessReply();
  });
}

void IntercomAgent::OnCmdSetGroupDevices(const qv::ICmdMessage& message) {
  const std::string name = message.GetParamString("name");
  // A command, so there is no reply: a refused SetMembers returns without any notice.
  if (!groups_.SetMembers(name, message.GetParamString("xml"), sip_devices_)) return;
  notify_device_changed_();
  notify_devices_("GroupChanged", groups_.FindByName(name)->Id(), -1);
}

IIntercomAgent::Reply IntercomAgent::SetGroupMembers(const Message& message) {
  return on_queue_([this, &message] {
    // The reply is the proxy address in a SipProxyIP node whatever SetMembers returns, and no
    // change notices are sent from here.
    groups_.SetMembers(message.GetParamString("name"), message.GetParamString("xml"), sip_devices_);
    return qv::CreateXmlNode("SipProxyIP", proxy_server_ip_);
  });
}

IIntercomAgent::Reply IntercomAgent::OnCmdGetGroupRingType(const qv::ICmdMessage& message) {
  // Reads the group on the caller's thread; a missing groupId and an unknown id give the same
  // failure text.
  auto groupId = IntParam(message, "groupId");
  IntercomGroup::Ptr group = groupId ? groups_.Find(*groupId) : nullptr;
  if (!group) return FailReply("OnCmdGetGroupRingType: Group not found");
  return qv::CreateXmlNode("type", RingTypeText(group->RingType()));
}

void IntercomAgent::OnCmdSetGroupRingType(const qv::ICmdMessage& message) {
  // A missing ringType is only logged; the group is addressed by name, not by id.
  if (!message.ParamExists("ringType")) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetGroupRingType - No ringType given");
    return;
  }
  if (!groups_.SetRingType(message.GetParamString("name"), message.GetParamString("ringType"))) return;
  notify_device_changed_();
  notify_devices_("GroupChanged", -1, -1);
}

std::vector<qv::ID::Device> IntercomAgent::GetGroupDeviceIds(int groupId) {
  // groupId is captured by value; the member ids are resolved through sip_devices_.
  return on_queue_([this, groupId] { return groups_.DeviceIds(groupId, sip_devices_); });
}

}  // namespace qv_videointercom
