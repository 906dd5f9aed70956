#pragma once
// A feature alone: a host on manual time, a bare driver standing for the
// agent, an event link that is never started, and the context a feature is
// handed, so a feature is tested without the agent or the other features
// (the board answers with its defaults unless a test sets an entry).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "esl/Event.h"
#include "eventlink/AgentMetrics.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/esl_encapsulator.h"
#include "eventlink/event_socket_patron.h"
#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"
#include "feature/StateReader.h"
#include "kestrin/Kestrin.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/System.h"

namespace testing_support {

class FeatureHost {
 public:
  static constexpr qv::ID::Device kAgentDevice = 5;

  FeatureHost() {
    host.GetClock().SetManual(true);
    qv::SetSystemRunner([this](const std::vector<std::string>& words) {
      std::string line;
      for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
      std::lock_guard<std::mutex> lock(mutex_);
      system_.push_back(line);
      return 0;
    });
    agent = std::make_shared<qv::QVBaseAgentDriver>(host.GetInstanceManager(), 0);
    qv::DeviceInfo info;
    info.id = kAgentDevice;
    info.driverFile = "intercom_agent.so";
    host.AddDevice(info, agent);
    qv::XmlNode::Ptr config;
    agent->Initialize(kAgentDevice, config, nullptr);
    link = std::make_shared<qv_videointercom::event_socket_patron>(
        [this](const esl::Event& event) { events->dispatch(event); },
        [this](std::function<void()> work) { host.GetQueue(kAgentDevice).Post(std::move(work)); }, &esl);
    events = std::make_unique<qv_videointercom::EventDispatcher>(link, nullptr);
    context = std::make_unique<qv_videointercom::AgentContext>(*agent, link, *events, metrics);
  }
  ~FeatureHost() {
    link->stop();
    qv::SetSystemRunner(nullptr);
  }

  // Runs what is posted to the agent's queue.
  void Poll() {
    host.GetIoService(kAgentDevice).restart();
    host.GetIoService(kAgentDevice).poll();
  }
  // An event as the link hands it on (STARTUP and SHUTDOWN are its own).
  void Deliver(esl::EventType type) {
    events->post(esl::Event::Create(type));
    Poll();
  }
  // The command table the features entered so far, by name.
  std::map<std::string, qv_videointercom::AgentContext::CommandEntry> TakeCommands() {
    std::map<std::string, qv_videointercom::AgentContext::CommandEntry> table;
    for (auto& entry : context->TakeCommands()) table[entry.name] = std::move(entry);
    return table;
  }
  std::vector<std::string> SystemCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(system_, {});
  }

  qv::Kestrin host;
  std::shared_ptr<qv::QVBaseAgentDriver> agent;
  qv_videointercom::esl_encapsulator esl;
  std::shared_ptr<qv_videointercom::event_socket_patron> link;
  std::unique_ptr<qv_videointercom::EventDispatcher> events;
  qv_videointercom::AgentMetrics metrics;
  std::unique_ptr<qv_videointercom::AgentContext> context;

 private:
  std::mutex mutex_;
  std::vector<std::string> system_;
};

// A feature's part of the saved state, in the agent's envelope.
inline qv::XmlNode::Ptr SavedState(const qv_videointercom::AgentFeature& feature) {
  auto state = qv::CreateXmlNode("intercom_agent");
  feature.Save(*state);
  return state;
}

// Hands |state| to |feature| as the agent does at start.
inline void RestoreState(qv_videointercom::AgentFeature& feature, const qv::XmlNode& state) {
  qv_videointercom::StateReader read(state);
  feature.Restore(state, read);
}

}  // namespace testing_support
