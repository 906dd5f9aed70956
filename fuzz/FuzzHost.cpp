#include "FuzzHost.h"

#include <cstdio>
#include <cstdlib>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include "Drivers.h"
#include "kestrin/System.h"

namespace fuzzing {
namespace {

constexpr const char* kDevices[] = {
    "<device id=\"11\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" sip_secret=\"s1\" "
    "all_group=\"true\" values=\"0 0 1\"/>",
    "<device id=\"12\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"admin\" sip_secret=\"s2\"/>",
    "<device id=\"21\" driver=\"intercom.qvi\" name=\"Door\" sip_user=\"\" sip_secret=\"s3\" "
    "door_station=\"true\" "
    "button1_used=\"true\" button1_label=\"Gate\"/>",
    "<device id=\"30\" driver=\"quorvane_agent_identity.qvi\" name=\"Identity\"><user "
    "email=\"ann@example.com\"/>"
    "</device>",
};

// Every log line is formatted (trace level) and dropped.
void QuietLogging() {
  static const bool done = [] {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    return true;
  }();
  (void)done;
}

}  // namespace

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::abort();
}

FuzzHost::FuzzHost() : host_(std::make_unique<qv::Kestrin>()) {
  QuietLogging();
  qv::SetSystemRunner([](const std::vector<std::string>&) { return 0; });
  host_->GetClock().SetManual(true);
  host_->GetConfigManager().Set("http_port", "0");  // any free port for the configuration server
  // Nothing listens on port 1: the event link never reaches a real switch.
  host_->GetConfigManager().Set("esl_port", "1");
  host_->SetIpv4("192.168.1.20");
  host_->SetController(1, "Quorvane MX-12", "uuid-fuzz", "fuzz", "00:00:00:00:00:01");
  qv::DeviceInfo controller;
  controller.id = 1;
  controller.name = "Quorvane MX-12";
  host_->AddDevice(controller, std::make_shared<intercomd::ControllerDriver>("192.168.1.20"));
  for (const char* text : kDevices) {
    auto document = qv::CreateXmlDocument(text);
    intercomd::DeviceSpec spec;
    spec.element = document->GetRoot();
    spec.id = static_cast<qv::ID::Device>(qv::ParseInt64(spec.element->GetAttribute("id")));
    spec.type = 7;
    spec.name = spec.element->GetAttribute("name");
    spec.driver = spec.element->GetAttribute("driver");
    auto driver = intercomd::MakeDriver(spec);
    host_->AddDevice(qv::DeviceInfo{spec.id, 0, spec.type, spec.name, spec.driver, spec.element}, driver);
    qv::XmlNode::Ptr config = spec.element;
    driver->Initialize(spec.id, config, nullptr);
    driver->RegisterVariables();
    driver->RegisterCommands();
  }
}

FuzzHost::~FuzzHost() {
  if (agent_) {
    agent_->OnDestroy();
    Poll();
  }
  agent_.reset();
  host_->DestroyDrivers();
  host_.reset();
  qv::SetSystemRunner(nullptr);
}

qv_videointercom::IntercomAgent& FuzzHost::CreateAgent(const qv::XmlNode::Ptr& state) {
  agent_ = std::make_shared<qv_videointercom::IntercomAgent>(host_->GetInstanceManager());
  qv::DeviceInfo info;
  info.id = kAgentId;
  info.name = "Communication";
  info.driverFile = "libintercom_agent.so";
  host_->AddDevice(info, agent_);
  qv::XmlNode::Ptr config;
  agent_->Initialize(kAgentId, config, state);
  agent_->RegisterVariables();
  agent_->RegisterCommands();
  return *agent_;
}

void FuzzHost::LateInitialize() {
  agent_->LateInitialize();
  Poll();
}

void FuzzHost::Poll() {
  for (bool ran = true; ran;) {
    ran = false;
    for (qv::ID::Device id : host_->Devices()) {
      auto& context = host_->GetIoService(id);
      context.restart();
      if (context.poll() > 0) ran = true;
    }
  }
}

}  // namespace fuzzing
