// Directory reports for user interfaces and drivers, and custom buttons.

#include "agent/IntercomAgent.h"
#include "agent/IntercomAgentQueue.h"
#include "agent/MessageParams.h"
#include "directory/DirectoryReports.h"
#include "directory/ExButtonEvent.h"
#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

// The lambda goes through on_queue_, which hands it to the host's work queue for this agent's
// device id and returns the lambda's result as the reply; the report requests below all follow
// this pattern.
IIntercomAgent::Reply IntercomAgent::OnReqGetGroups(const Message&) {
  return on_queue_([this] { return reports_().get_groups(); });
}

IIntercomAgent::Reply IntercomAgent::OnReqGetDevices(const Message&) {
  return on_queue_([this] { return reports_().get_device_users(); });
}

IIntercomAgent::Reply IntercomAgent::OnReqGetDeviceList(const Message&) {
  return on_queue_([this] { return reports_().get_device_list_xml(); });
}

// Delegates to get_exdevices so the same queued read of the external devices also serves callers
// that have no message.
IIntercomAgent::Reply IntercomAgent::OnReqGetExDevices(const Message&) {
  return get_exdevices();
}

IIntercomAgent::Reply IntercomAgent::get_exdevices() {
  return on_queue_([this] { return reports_().get_exdevices(); });
}

IIntercomAgent::Reply IntercomAgent::OnReqGetExDeviceList(const Message&) {
  return on_queue_([this] { return reports_().get_exdevice_list_xml(); });
}

IIntercomAgent::Reply IntercomAgent::OnReqGetEndpointList(const Message&) {
  return on_queue_([this] { return reports_().get_endpoint_list(); });
}

IIntercomAgent::Reply IntercomAgent::OnReqGetStateList(const Message&) {
  return on_queue_([this] { return reports_().get_state_list(); });
}

// A groupId that is absent, not a whole number or outside int range yields FailReply; for example
// "7" gives the device list of group 7 and "abc" gives FailReply.
IIntercomAgent::Reply IntercomAgent::OnReqGetGroupDevices(const Message& message) {
  return on_queue_([this, &message] {
    auto groupId = IntParam(message, "groupId");
    return groupId ? reports_().get_group_device_list(*groupId) : FailReply();
  });
}

// The explicit Reply return type lets the ternary mix a report with nullptr; an unknown group,
// whose report comes back null, also becomes FailReply.
IIntercomAgent::Reply IntercomAgent::OnReqGetGroup(const Message& message) {
  return on_queue_([this, &message]() -> Reply {
    auto groupId = IntParam(message, "groupId");
    Reply group = groupId ? reports_().get_group(*groupId) : nullptr;
    return group ? group : FailReply();
  });
}

// Unlike its neighbours, this one calls the report directly on the caller's thread instead of
// going through on_queue_.
IIntercomAgent::Reply IntercomAgent::OnReqGetSipUserGroup(const qv::ICmdMessage& message) {
  return reports_().get_sip_user_group(message.GetParamString("groupName"));
}

// deviceId takes precedence over sipAOR; a deviceId that does not parse as a number reads as 0,
// the same query that is made when neither parameter is present.
IIntercomAgent::Reply IntercomAgent::OnReqGetDeviceState(const Message& message) {
  return on_queue_([this, &message] {
    const DirectoryReports reports = reports_();
    if (message.ParamExists("deviceId"))
      return reports.get_device_state(NumberParam(message, "deviceId").value_or(0));
    if (message.ParamExists("sipAOR"))
      return reports.get_device_state_by_aor(message.GetParamString("sipAOR"));
    return reports.get_device_state(0);
  });
}

// An absent or non-numeric deviceId yields FailReply without consulting the reports.
IIntercomAgent::Reply IntercomAgent::OnReqGetExDeviceInfo(const Message& message) {
  return on_queue_([this, &message] {
    auto deviceId = NumberParam(message, "deviceId");
    return deviceId ? reports_().get_exdevice_info(*deviceId) : FailReply();
  });
}

IIntercomAgent::Reply IntercomAgent::OnReqGetCustomButtons(const Message& message) {
  return on_queue_([this, &message] {
    auto deviceId = NumberParam(message, "deviceId");
    return deviceId ? reports_().get_custom_buttons(*deviceId) : FailReply();
  });
}

void IntercomAgent::OnCmdCustomButtonPressed(const Message& message) {
  on_queue_([this, &message] { custom_button_(message, true); });
}

void IntercomAgent::OnCmdCustomButtonReleased(const Message& message) {
  on_queue_([this, &message] { custom_button_(message, false); });
}

// Both parameters must parse or the press is dropped with a warning; ids from kExternalIdBase
// upward go to the external device events, lower ids are mapped with ToDeviceId to a SIP device
// whose driver gets the press or release.
void IntercomAgent::custom_button_(const qv::ICmdMessage& message, bool pressed) {
  auto deviceId = NumberParam(message, "deviceId");
  auto button = IntParam(message, "buttonId");
  if (!deviceId || !button) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::custom_button_ - deviceId and buttonId must be numbers");
    return;
  }
  if (*deviceId >= kExternalIdBase) {
    fire_ex_button_event(*deviceId, *button, pressed);
    return;
  }
  SharedSipDevice device = sip_devices_.FindByDriverDeviceId(ToDeviceId(*deviceId));
  if (!device) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::custom_button_ - No intercom driver for device " << *deviceId);
    return;
  }
  if (pressed) {
    device->Driver()->CustomButtonPressed(*button);
  } else {
    device->Driver()->CustomButtonReleased(*button);
  }
}

// CheckedExButtonEvent yields the host event id and name, or nothing; only a checked event is
// fired and logged.
void IntercomAgent::fire_ex_button_event(std::int64_t deviceId, std::int64_t button, bool pressed) {
  // Rejects (and logs) buttons other than 1 and 2 and ids of no external device.
  auto event = CheckedExButtonEvent(external_devices_, deviceId, button, pressed);
  if (!event) return;
  FireEvent(event->id, event->name);
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::fire_ex_button_event - Event " << event->id << " fired for exdevice "
                                                                        << deviceId << " => " << event->name);
}

}  // namespace qv_videointercom
