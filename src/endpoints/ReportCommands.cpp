// Directory reports for user interfaces and drivers, and custom buttons.

#include "endpoints/ReportCommands.h"

#include "directory/ExButtonEvent.h"
#include "directory/SipIdentity.h"
#include "feature/MessageParams.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

// Each report handler runs its directory lookup inside on_queue_ and returns what that lookup
// yields as the reply. These take no parameters, so |message| is unused.
ReportCommands::Reply ReportCommands::OnReqGetGroups(const Message&) {
  return on_queue_([this] { return directory_.Reports().get_groups(); });
}

ReportCommands::Reply ReportCommands::OnReqGetDevices(const Message&) {
  return on_queue_([this] { return directory_.Reports().get_device_users(); });
}

ReportCommands::Reply ReportCommands::OnReqGetDeviceList(const Message&) {
  return on_queue_([this] { return directory_.Reports().get_device_list_xml(); });
}

ReportCommands::Reply ReportCommands::OnReqGetExDevices(const Message&) {
  return on_queue_([this] { return directory_.Reports().get_exdevices(); });
}

ReportCommands::Reply ReportCommands::OnReqGetExDeviceList(const Message&) {
  return on_queue_([this] { return directory_.Reports().get_exdevice_list_xml(); });
}

ReportCommands::Reply ReportCommands::OnReqGetEndpointList(const Message&) {
  return on_queue_([this] { return directory_.Reports().get_endpoint_list(); });
}

ReportCommands::Reply ReportCommands::OnReqGetStateList(const Message&) {
  return on_queue_([this] { return directory_.Reports().get_state_list(); });
}

// A missing or non-integer groupId gives FailReply() without querying the directory.
ReportCommands::Reply ReportCommands::OnReqGetGroupDevices(const Message& message) {
  return on_queue_([this, &message] {
    auto groupId = IntParam(message, "groupId");
    return groupId ? directory_.Reports().get_group_device_list(*groupId) : FailReply();
  });
}

ReportCommands::Reply ReportCommands::OnReqGetGroup(const Message& message) {
  return on_queue_([this, &message]() -> Reply {
    auto groupId = IntParam(message, "groupId");
    // Two failures end in the same FailReply(): a missing or non-integer groupId, which yields
    // nullptr without a lookup, and a lookup that returns an empty reply.
    Reply group = groupId ? directory_.Reports().get_group(*groupId) : nullptr;
    return group ? group : FailReply();
  });
}

ReportCommands::Reply ReportCommands::OnReqGetSipUserGroup(const Message& message) {
  // Unlike the other reports, this one calls the directory directly rather than through on_queue_.
  return directory_.Reports().get_sip_user_group(message.GetParamString("groupName"));
}

ReportCommands::Reply ReportCommands::OnReqGetDeviceState(const Message& message) {
  return on_queue_([this, &message] {
    const DirectoryReports reports = directory_.Reports();
    // deviceId wins when both parameters are present. A deviceId that is not a number, such as
    // "abc", becomes 0 through value_or, the same result as when neither parameter is given.
    if (message.ParamExists("deviceId"))
      return reports.get_device_state(NumberParam(message, "deviceId").value_or(0));
    if (message.ParamExists("sipAOR"))
      return reports.get_device_state_by_aor(message.GetParamString("sipAOR"));
    return reports.get_device_state(0);
  });
}

ReportCommands::Reply ReportCommands::OnReqGetExDeviceInfo(const Message& message) {
  return on_queue_([this, &message] {
    auto deviceId = NumberParam(message, "deviceId");
    return deviceId ? directory_.Reports().get_exdevice_info(*deviceId) : FailReply();
  });
}

ReportCommands::Reply ReportCommands::OnReqGetUser(const Message& message) {
  // The request XML passes through RedactSecrets before it reaches the trace log.
  LOG4CPLUS_TRACE(Log(), "ReportCommands::OnReqGetUser rCmd = " << RedactSecrets(message.ToXml()));
  return on_queue_([this, &message] {
    const DirectoryReports reports = directory_.Reports();
    // key takes precedence over index. An index that is not a number, or the absence of both
    // parameters, ends in FailReply with the same text.
    if (message.ParamExists("key")) return reports.get_device_user(message.GetParamString("key"));
    if (message.ParamExists("index")) {
      auto index = NumberParam(message, "index");
      return index ? reports.get_device_user_at(*index) : FailReply("OnReqGetUser: Invalid parameters");
    }
    return FailReply("OnReqGetUser: Invalid parameters");
  });
}

ReportCommands::Reply ReportCommands::OnReqGetCustomButtons(const Message& message) {
  return on_queue_([this, &message] {
    auto deviceId = NumberParam(message, "deviceId");
    return deviceId ? directory_.Reports().get_custom_buttons(*deviceId) : FailReply();
  });
}

void ReportCommands::OnCmdCustomButtonPressed(const Message& message) {
  // Press and release share custom_button_ and differ only in the flag. Neither sends a reply, so
  // failures show up only in the log.
  on_queue_([this, &message] { custom_button_(message, true); });
}

void ReportCommands::OnCmdCustomButtonReleased(const Message& message) {
  on_queue_([this, &message] { custom_button_(message, false); });
}

void ReportCommands::custom_button_(const Message& message, bool pressed) {
  // deviceId is read with NumberParam and buttonId with IntParam. If either is missing or not
  // numeric, the command is dropped with a warning.
  auto deviceId = NumberParam(message, "deviceId");
  auto button = IntParam(message, "buttonId");
  if (!deviceId || !button) {
    LOG4CPLUS_WARN(Log(), "ReportCommands::custom_button_ - deviceId and buttonId must be numbers");
    return;
  }
  // Ids at or above kExternalIdBase go to the external-device path and become agent events. Lower
  // ids are looked up as driver device ids of SIP devices.
  if (*deviceId >= kExternalIdBase) {
    fire_ex_button_event_(*deviceId, *button, pressed);
    return;
  }
  SharedSipDevice device = directory_.Devices().FindByDriverDeviceId(ToDeviceId(*deviceId));
  if (!device) {
    LOG4CPLUS_WARN(Log(), "ReportCommands::custom_button_ - No intercom driver for device " << *deviceId);
    return;
  }
  if (pressed) {
    device->Driver()->CustomButtonPressed(*button);
  } else {
    device->Driver()->CustomButtonReleased(*button);
  }
}

void ReportCommands::fire_ex_button_event_(std::int64_t deviceId, std::int64_t button, bool pressed) {
  // Rejects (and logs) buttons other than 1 and 2 and ids of no external device.
  auto event = CheckedExButtonEvent(directory_.ExDevices(), deviceId, button, pressed);
  if (!event) return;
  // Only an event that passed CheckedExButtonEvent reaches the agent, and the debug line records
  // the id and name that were fired.
  agent_.FireEvent(event->id, event->name);
  LOG4CPLUS_DEBUG(Log(), "ReportCommands::fire_ex_button_event_ - Event "
                             << event->id << " fired for exdevice " << deviceId << " => " << event->name);
}

}  // namespace qv_videointercom
