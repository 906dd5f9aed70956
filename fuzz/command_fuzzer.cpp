// Command messages as the control socket and SIP INFO carry them, parsed
// and dispatched to a started agent: to its command tables, and to the
// interface slots that drivers call with a message. One input may hold
// several messages separated by a line "%%".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "FuzzHost.h"

namespace {

using qv_videointercom::IIntercomAgent;
using qv_videointercom::IntercomAgent;

// A mobile user, an external device of another controller and a group to
// work on.
constexpr const char* kState =
    "<intercom_agent><nextGroupId>2</nextGroupId><exdevices>"
    "<exdevice><deviceId>101001</deviceId><callerId>Ann</callerId><sipAOR>ann.example.com@127.0.0.1</sipAOR>"
    "<password>pw</password><email>ann@example.com</email><isMobileUser>true</isMobileUser></exdevice>"
    "<exdevice><deviceId>101002</deviceId><callerId>Gate</callerId><sipAOR>gate@10.9.9.9</sipAOR>"
    "<useCustomButton2>true</useCustomButton2></exdevice></exdevices>"
    "<groups><group><groupId>1</groupId><name>G</name><devices><device><deviceId>11</deviceId></device>"
    "<device><deviceId>101001</deviceId></device></devices></group></groups></intercom_agent>";

// Interface slots that take a message, under names of their own.
const std::map<std::string, std::function<void(IIntercomAgent&, const qv::ICmdMessage&)>>& Slots() {
  static const std::map<std::string, std::function<void(IIntercomAgent&, const qv::ICmdMessage&)>> kSlots = {
      {"@GetCustomButtons", [](IIntercomAgent& a, const qv::ICmdMessage& m) { a.OnReqGetCustomButtons(m); }},
      {"@GetGroupDevices", [](IIntercomAgent& a, const qv::ICmdMessage& m) { a.OnReqGetGroupDevices(m); }},
      {"@SetGroupMembers", [](IIntercomAgent& a, const qv::ICmdMessage& m) { a.SetGroupMembers(m); }},
      {"@GetDeviceState", [](IIntercomAgent& a, const qv::ICmdMessage& m) { a.OnReqGetDeviceState(m); }},
      {"@GetExDeviceInfo", [](IIntercomAgent& a, const qv::ICmdMessage& m) { a.OnReqGetExDeviceInfo(m); }},
      {"@GetGroup", [](IIntercomAgent& a, const qv::ICmdMessage& m) { a.OnReqGetGroup(m); }},
      {"@RemoveSipDevice",
       [](IIntercomAgent& a, const qv::ICmdMessage& m) {
         a.RemoveSipDevice(static_cast<qv::ID::Device>(m.GetParamNumber("deviceId")));
       }},
      {"@ById",
       [](IIntercomAgent& a, const qv::ICmdMessage& m) {
         const auto id = static_cast<qv::ID::Device>(m.GetParamNumber("deviceId"));
         a.GetDeviceKey(id);
         a.GetDeviceIdByKey(m.GetParamString("key"));
         a.GetExDeviceIdByAor(m.GetParamString("sipAOR"));
         a.GetExDeviceSipUser(id);
         a.GetExDeviceCurrentState(id);
         a.GetDeviceProxy(id);
         a.GetGroupDeviceIds(static_cast<int>(m.GetParamNumber("groupId")));
         a.HasIndoorPanel();
       }},
  };
  return kSlots;
}

// False when |text| is not a command message: the agent was not reached.
bool Dispatch(IntercomAgent& agent, const std::string& text) {
  auto message = qv::CmdMessage::FromXml(text);
  if (!message) return false;
  auto slot = Slots().find(message->GetName());
  if (slot != Slots().end()) {
    slot->second(agent.intercom_interface(), *message);
  } else if (agent.HasUICmd(message->GetName())) {
    agent.DispatchUICmd(*message);
  } else {
    agent.DispatchCmd(*message);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzing::ReusedAgent reused(kState);
  const std::string input(reinterpret_cast<const char*>(data), size);
  IntercomAgent& agent = reused.agent();

  const std::string separator = "\n%%\n";
  bool reached = false;
  for (std::size_t begin = 0; begin <= input.size();) {
    std::size_t end = input.find(separator, begin);
    if (end == std::string::npos) end = input.size();
    if (Dispatch(agent, input.substr(begin, end - begin))) {
      reached = true;
      reused.Poll();
    }
    begin = end + separator.size();
  }
  // An input of no command message left the agent as it was.
  if (reached) reused.Settle();
  return 0;
}
