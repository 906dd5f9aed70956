/*
 * The behaviour every driver inherits: hooks that do nothing, and helpers that pass a driver's
 * requests to the process's host. Each helper tags its request with the device id that Initialize
 * stored, so a driver should be initialized first, and a host must exist. FireEvent and
 * SendDataToUI also leave an entry in the host's journal.
 */
#include "kestrin/QVBaseDriver.h"

#include "kestrin/Kestrin.h"

namespace qv {

QVBaseDriver::QVBaseDriver(IInstanceManager& instances, DriverMultiplicity multiplicity)
    : instances_(instances), multiplicity_(multiplicity) {}

QVBaseDriver::~QVBaseDriver() = default;

// Drivers that publish no interface: clears *out when one is given and returns -1, the registry's
// negative "absent" result.
int QVBaseDriver::QueryInterface(const std::string&, void** out) {
  if (out) *out = nullptr;
  return -1;
}

void QVBaseDriver::LateInitialize() {}

void QVBaseDriver::OnDestroy() {
  // Instance() rather than GetKestrin(), so destruction with no host does nothing; otherwise every
  // event subscription held by this driver is dropped so Fire can no longer reach it.
  if (Kestrin* host = Kestrin::Instance()) host->GetEventManager().UnsubscribeAll(this);
}

XmlNode::Ptr QVBaseDriver::GetPersistState(ItemFilterFlags) {
  return nullptr;
}

void QVBaseDriver::OnEventFired(ID::Device, ID::Event) {}

void QVBaseDriver::OnTimerExpired(ID::Timer, std::time_t) {}

// The host's signature takes the state by value.
int QVBaseDriver::Initialize(ID::Device device, XmlNode::Ptr&,
                             XmlNode::Ptr) {  // NOLINT(performance-unnecessary-value-param)
  // device_ stays 0 until here; every helper below sends it as the sender or owner.
  device_ = device;
  return 0;
}

void QVBaseDriver::RegisterCommands() {}

void QVBaseDriver::RegisterVariables() {}

ID::Timer QVBaseDriver::AddTimer(std::uint32_t interval, int unit, bool repeat) {
  return GetKestrin().AddTimer(device_, interval, unit, repeat);
}

void QVBaseDriver::KillTimer(ID::Timer& id, bool clear) {
  // A zero id means no timer, so no host call is made.
  if (id != 0) GetKestrin().KillTimer(id);
  // With clear the caller's id becomes 0, so a second KillTimer is harmless.
  if (clear) id = 0;
}

void QVBaseDriver::FireEvent(ID::Event event, const std::string& name) {
  Kestrin& host = GetKestrin();
  // Recorded in the journal first, then delivered to subscribers, whose handlers run on their own
  // queues.
  host.Record({JournalEntry::kEvent, device_, event, name});
  host.GetEventManager().Fire(device_, event);
}

void QVBaseDriver::SendDataToUI(const XmlNode::Ptr& node) {
  // A null node records nothing.
  if (!node) return;
  GetKestrin().Record({JournalEntry::kUiData, device_, 0, node->OuterXml()});
}

ICmdMessage::Ptr QVBaseDriver::CreateCommandMessageFromName(const std::string& name) const {
  return CreateCommandMessage(name);
}

ICmdMessage::Ptr QVBaseDriver::CreateCommandMessageFromXml(const std::string& xml) const {
  return CmdMessage::FromXml(xml);
}

int QVBaseDriver::SendCommand(ID::Device device, const ICmdMessage::Ptr& message, XmlNode::Ptr*, bool) {
  // A null message returns -1 without reaching the host; the reply pointer and flag are ignored,
  // so no reply is filled in.
  if (!message) return -1;
  return GetKestrin().SendCommand(device_, device, message);
}

XmlNode::Ptr QVBaseDriver::SendUIRequestCommand(ID::Device device, const ICmdMessage::Ptr& message) {
  if (!message) return nullptr;
  return GetKestrin().SendUIRequest(device, message);
}

int QVBaseDriver::RegisterListener(ISystemEventCallback& callback, KESTRIN_EVENT event, int) {
  GetKestrin().RegisterSystemListener(device_, &callback, event);
  return 0;
}

int QVBaseDriver::UnregisterListener(ISystemEventCallback& callback, KESTRIN_EVENT event, int) {
  GetKestrin().UnregisterSystemListener(&callback, event);
  return 0;
}

void QVBaseDriver::VmAdd(ID::Variable id, const std::string& name, int, const std::string& initial, bool,
                         bool, const std::string&) {
  // Only the name and initial value reach the host; the type, both flags and the last string are
  // dropped.
  GetKestrin().AddVariable(device_, id, name, initial);
}

void QVBaseDriver::ChangeMyVariable(ID::Variable id, bool value) {
  // Booleans are kept as the strings "True" or "False".
  GetKestrin().SetVariable(device_, id, value ? "True" : "False");
}

EventManager& QVBaseDriver::GetEventManager() {
  return GetKestrin().GetEventManager();
}
DriverManager& QVBaseDriver::GetDriverManager() {
  return GetKestrin().GetDriverManager();
}
ConfigManager& QVBaseDriver::GetConfigManager() {
  return GetKestrin().GetConfigManager();
}
StatsdClient& QVBaseDriver::GetStatsdClient() {
  return GetKestrin().GetStatsdClient();
}

std::string QVBaseDriver::DmGetDriverName(ID::Device device) const {
  return GetKestrin().GetDriverName(device);
}

QVBaseAgentDriver::~QVBaseAgentDriver() = default;

}  // namespace qv
