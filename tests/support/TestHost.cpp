/*
 * Builds an in-process host for agent tests: a Kestrin host with a manual clock, a controller
 * device and a system runner that records commands instead of running them. Tests then add
 * devices, create the agent from optional state XML and drive it. Work never runs on its own here:
 * each call that dispatches something ends with Poll, which drains every device's queue until all
 * are idle, so a test's next line sees the effects. The destructor releases the agent before the
 * other drivers and clears the system runner last.
 */
#include "TestHost.h"

#include "eventlink/event_socket_patron.h"
#include "kestrin/System.h"

namespace testing_support {

TestHost::TestHost(const std::string& ipv4) : host_(std::make_unique<qv::Kestrin>()) {
  // Time moves only through Advance, so timers fire exactly when a test says.
  host_->GetClock().SetManual(true);
  // Tests run side by side: the configuration server takes any free port.
  host_->GetConfigManager().Set("http_port", "0");
  // Nothing listens on port 1: the event link never reaches a real switch.
  host_->GetConfigManager().Set("esl_port", "1");
  host_->SetIpv4(ipv4);
  host_->SetController(kControllerId, "Quorvane MX-12", "uuid-of-the-controller", "mx12.test",
                       "00:00:00:00:00:01");
  // Each command's words are joined with single spaces and recorded, reporting exit code 0: {"a",
  // "b"} is stored as "a b". The lambda refers to this object, which is why the destructor clears
  // the runner.
  qv::SetSystemRunner([this](const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
    std::lock_guard<std::mutex> lock(sysmanMutex_);
    sysman_.push_back(line);
    return 0;
  });
  qv::DeviceInfo controller;
  controller.id = kControllerId;
  controller.name = "Quorvane MX-12";
  host_->AddDevice(controller, std::make_shared<intercomd::ControllerDriver>(ipv4));
}

TestHost::~TestHost() {
  if (agent_) agent_.reset();
  host_->DestroyDrivers();
  host_.reset();
  qv::SetSystemRunner(nullptr);
}

qv::QVBaseDriver* TestHost::AddDevice(const std::string& deviceElement) {
  auto doc = qv::CreateXmlDocument(deviceElement);
  // An empty or unparsable element throws instead of adding a device.
  if (!doc || !doc->GetRoot()) throw std::invalid_argument("bad device element: " + deviceElement);
  const qv::XmlNode::Ptr element = doc->GetRoot();
  intercomd::DeviceSpec definition;
  definition.id = static_cast<qv::ID::Device>(qv::ParseInt64(element->GetAttribute("id")));
  definition.parent = static_cast<qv::ID::Device>(qv::ParseInt64(element->GetAttribute("parent")));
  intercomd::ReadDeviceElement(*element, &definition);
  auto driver = intercomd::MakeDriver(definition);
  host_->AddDevice(
      qv::DeviceInfo{definition.id, definition.parent, definition.type, definition.name, definition.driver},
      driver);
  // The device is registered even when MakeDriver gives null; only a real driver is initialized,
  // with no configuration and no state, and otherwise the caller gets nullptr.
  if (driver) {
    qv::XmlNode::Ptr config;
    driver->Initialize(definition.id, config, nullptr);
    driver->RegisterVariables();
    driver->RegisterCommands();
  }
  return driver.get();
}

intercomd::IntercomDriver* TestHost::AddIntercom(qv::ID::Device id, const std::string& sipUser,
                                                 const std::string& extraAttributes) {
  std::string element = "<device id=\"" + std::to_string(id) +
                        "\" type=\"7\" driver=\"intercom.qvi\" name=\"Panel " + std::to_string(id) +
                        "\" sip_user=\"" + sipUser + "\" sip_secret=\"secret" + std::to_string(id) + "\" " +
                        extraAttributes + "/>";
  // Yields nullptr when the driver made for this element is not an IntercomDriver.
  return dynamic_cast<intercomd::IntercomDriver*>(AddDevice(element));
}

intercomd::IdentityDriver* TestHost::AddIdentity(qv::ID::Device id, const std::vector<std::string>& emails) {
  std::string element =
      "<device id=\"" + std::to_string(id) + "\" driver=\"quorvane_agent_identity.qvi\" name=\"Identity\">";
  for (const auto& email : emails) element += "<user email=\"" + email + "\"/>";
  element += "</device>";
  return dynamic_cast<intercomd::IdentityDriver*>(AddDevice(element));
}

namespace {
qv::XmlNode::Ptr ParseState(const std::string& state) {
  // Empty text means no saved state: the agent is initialized with a null node.
  if (state.empty()) return nullptr;
  auto doc = qv::CreateXmlDocument(state);
  if (!doc || !doc->GetRoot()) throw std::invalid_argument("bad state: " + state);
  return doc->GetRoot();
}
}  // namespace

qv_videointercom::IntercomAgent& TestHost::CreateAgent(const std::string& state) {
  return CreateAgent(ParseState(state));
}

qv_videointercom::IntercomAgent& TestHost::CreateAgent(const qv::XmlNode::Ptr& state) {
  // Replaces any agent made by an earlier call.
  agent_ = std::make_shared<qv_videointercom::IntercomAgent>(host_->GetInstanceManager());
  return InitializeAgent(state);
}

qv_videointercom::IntercomAgent& TestHost::CreateAgent(const std::string& state,
                                                       qv_videointercom::esl_encapsulator& handle) {
  agent_ = std::make_shared<qv_videointercom::IntercomAgent>(host_->GetInstanceManager(), handle);
  return InitializeAgent(ParseState(state));
}

qv_videointercom::IntercomAgent& TestHost::InitializeAgent(const qv::XmlNode::Ptr& state) {
  qv::DeviceInfo info;
  info.id = kAgentId;
  info.name = "Communication";
  info.driverFile = "libintercom_agent.so";
  host_->AddDevice(info, agent_);
  qv::XmlNode::Ptr config;
  // The agent is added to the host under kAgentId first; state passes through as given, null when
  // none.
  agent_->Initialize(kAgentId, config, state);
  agent_->RegisterVariables();
  agent_->RegisterCommands();
  return *agent_;
}

void TestHost::LateInitialize() {
  agent_->LateInitialize();
  Poll();
}

void TestHost::Destroy() {
  agent_->OnDestroy();
  Poll();
}

void TestHost::DeleteAgent() {
  agent_.reset();
  // Unlike the destructor, this keeps the host itself.
  host_->DestroyDrivers();
}

void TestHost::Poll() {
  // Work may post more work on other queues; run until every queue is idle.
  for (bool ran = true; ran;) {
    ran = false;
    for (qv::ID::Device id : host_->Devices()) {
      auto& context = host_->GetIoService(id);
      context.restart();
      if (context.poll() > 0) ran = true;
    }
  }
}

void TestHost::Advance(std::chrono::milliseconds by) {
  host_->GetClock().Advance(by);
  Poll();
}

qv::XmlNode::Ptr TestHost::Request(const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& params) {
  qv::CmdMessage message(name);
  for (const auto& [key, value] : params) message.AddParam(key, "STRING", value);
  // The reply is what DispatchUICmd returned at once; work it queued runs in the Poll that
  // follows.
  auto reply = agent_->DispatchUICmd(message);
  Poll();
  return reply;
}

bool TestHost::Command(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& params) {
  qv::CmdMessage message(name);
  for (const auto& [key, value] : params) message.AddParam(key, "STRING", value);
  // The result only tells whether the command was dispatched; its effects come from the Poll that
  // follows.
  bool dispatched = agent_->DispatchCmd(message);
  Poll();
  return dispatched;
}

std::vector<std::string> TestHost::SysmanCalls() const {
  std::lock_guard<std::mutex> lock(sysmanMutex_);
  return sysman_;
}

void TestHost::ClearSysmanCalls() {
  std::lock_guard<std::mutex> lock(sysmanMutex_);
  sysman_.clear();
}

std::vector<std::string> TestHost::QueuedCommands() const {
  return agent_->patron().queued_commands();
}

std::vector<std::string> TestHost::Journal(qv::JournalEntry::Kind kind) const {
  std::vector<std::string> texts;
  // Keeps journal order and only the text of entries of the given kind.
  for (const auto& entry : host_->Journal()) {
    if (entry.kind == kind) texts.push_back(entry.text);
  }
  return texts;
}

}  // namespace testing_support
