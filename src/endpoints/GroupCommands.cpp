// Call group commands.

#include "endpoints/GroupCommands.h"

#include "directory/SipIdentity.h"
#include "feature/MessageParams.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// Maps a directory's yes or no to the standard success or fail reply.
GroupCommands::Reply Result(bool ok) {
  return ok ? SuccessReply() : FailReply();
}

qv::ID::Device DeviceIdParam(const qv::ICmdMessage& message) {
  // A missing or non-numeric deviceId becomes id 0.
  return ToDeviceId(NumberParam(message, "deviceId").value_or(0));
}

}  // namespace

GroupCommands::Reply GroupCommands::OnReqCreateGroup(const Message& message) {
  return on_queue_(
      [this, &message] { return Result(directory_.CreateGroup(message.GetParamString("name")) != nullptr); });
}

GroupCommands::Reply GroupCommands::OnReqCreateCustomGroup(const Message& message) {
  // The explicit return type lets the fail reply and the new XML node both convert to Reply.
  return on_queue_([this, &message]() -> Reply {
    IntercomGroup::Ptr group = directory_.CreateGroup(message.GetParamString("name"));
    if (!group) return FailReply();
    // The reply carries the new group's id.
    return qv::CreateXmlNode("CustomGroupID", group->Id());
  });
}

GroupCommands::Reply GroupCommands::OnReqRenameGroup(const Message& message) {
  return on_queue_([this, &message] {
    auto groupId = IntParam(message, "groupId");
    // Without a numeric groupId the directory is never called.
    return Result(groupId && directory_.RenameGroup(*groupId, message.GetParamString("name")));
  });
}

// Not run through on_queue_. It replies with the copy's document, or fails when there is no id or
// no copy.
GroupCommands::Reply GroupCommands::OnReqCopyGroup(const Message& message) {
  auto groupId = IntParam(message, "groupId");
  IntercomGroup::Ptr copy =
      groupId ? directory_.CopyGroup(*groupId, message.GetParamString("name")) : nullptr;
  return copy ? copy->Document() : FailReply();
}

GroupCommands::Reply GroupCommands::OnReqDeleteGroup(const Message& message) {
  return on_queue_([this, &message] {
    auto groupId = IntParam(message, "groupId");
    return Result(groupId && directory_.DeleteGroup(*groupId));
  });
}

GroupCommands::Reply GroupCommands::OnReqAddDeviceToGroup(const Message& message) {
  return on_queue_([this, &message] {
    // A missing id reaches the directory as 0, whereas a delete below fails before calling it.
    return Result(directory_.AddToGroup(message.GetParamString("name"), DeviceIdParam(message)));
  });
}

GroupCommands::Reply GroupCommands::OnReqDeleteDeviceFromGroup(const Message& message) {
  return on_queue_([this, &message] {
    auto deviceId = NumberParam(message, "deviceId");
    return Result(deviceId &&
                  directory_.RemoveFromGroup(message.GetParamString("name"), ToDeviceId(*deviceId)));
  });
}

GroupCommands::Reply GroupCommands::SetGroupState(const Message& message) {
  return on_queue_([this, &message] {
    auto groupId = IntParam(message, "groupId");
    return Result(groupId && directory_.SetGroupState(*groupId, message.GetParamString("name"),
                                                      message.GetParamString("xml")));
  });
}

// A command with no reply and no queue hop; the directory receives the name and XML as they are.
void GroupCommands::OnCmdSetGroupDevices(const Message& message) {
  directory_.SetGroupDevices(message.GetParamString("name"), message.GetParamString("xml"));
}

// Replies with the domain as SipProxyIP, whatever the quiet update did.
GroupCommands::Reply GroupCommands::SetGroupMembers(const Message& message) {
  return on_queue_([this, &message] {
    directory_.SetGroupMembersQuietly(message.GetParamString("name"), message.GetParamString("xml"));
    return qv::CreateXmlNode("SipProxyIP", directory_.Domain());
  });
}

GroupCommands::Reply GroupCommands::OnCmdGetGroupRingType(const Message& message) {
  auto groupId = IntParam(message, "groupId");
  IntercomGroup::Ptr group = groupId ? directory_.Groups().Find(*groupId) : nullptr;
  // Either a missing groupId or an unknown group gives this failure text.
  if (!group) return FailReply("OnCmdGetGroupRingType: Group not found");
  return qv::CreateXmlNode("type", RingTypeText(group->RingType()));
}

void GroupCommands::OnCmdSetGroupRingType(const Message& message) {
  // Without ringType nothing is passed on; the group name is checked by the directory, not here.
  if (!message.ParamExists("ringType")) {
    LOG4CPLUS_WARN(Log(), "GroupCommands::OnCmdSetGroupRingType - No ringType given");
    return;
  }
  directory_.SetRingType(message.GetParamString("name"), message.GetParamString("ringType"));
}

}  // namespace qv_videointercom
