#pragma once
// The intercom agent: the one object the host creates from this library. It
// answers the host's entry points by asking its features in order; each
// feature owns its commands, events, timers, state and status (see
// AgentFeature). The agent keeps only the list, the link to FreeSWITCH's
// event socket they share, and the saved state's envelope.

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"
#include "feature/IIntercomAgent.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/SystemEvents.h"

namespace qv_videointercom {

class AgentMetrics;
class EventDispatcher;
class esl_encapsulator;
class event_socket_patron;

class IntercomAgent : public qv::QVBaseAgentDriver, public qv::ISystemEventCallback {
 public:
  using Reply = IIntercomAgent::Reply;

  explicit IntercomAgent(qv::IInstanceManager& instances);
  IntercomAgent(qv::IInstanceManager& instances, esl_encapsulator& handle);
  ~IntercomAgent() override;

  // --- host entry points ------------------------------------------------------
  int QueryInterface(const std::string& id, void** out) override;
  int Initialize(qv::ID::Device device, qv::XmlNode::Ptr& config, qv::XmlNode::Ptr state) override;
  void RegisterCommands() override;
  void RegisterVariables() override;
  void LateInitialize() override;
  void OnDestroy() override;
  qv::XmlNode::Ptr GetPersistState(qv::ItemFilterFlags flags) override;
  void OnEventFired(qv::ID::Device device, qv::ID::Event event) override;
  void OnTimerExpired(qv::ID::Timer id, std::time_t when) override;
  void OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData* data) override;

  // The drivers' interface, as QueryInterface hands it out.
  IIntercomAgent& intercom_interface();
  // DTMF into the live call of |aor|; the interface's slot of the same name.
  bool SendDtmf(const std::string& aor, const std::string& tone) const;
  // Everything "intercomctl status" shows; on the work queue.
  Reply status_report() const;

  // --- what the features share, for the programs and tests -------------------
  event_socket_patron& patron() const { return *link_; }
  EventDispatcher& events() const { return *events_; }
  const AgentMetrics& metrics() const { return *metrics_; }
  AgentContext& context() const { return *context_; }
  // The feature of type |T|.
  template <typename T>
  T& feature() const {
    for (const auto& feature : features_) {
      if (auto* found = dynamic_cast<T*>(feature.get())) return *found;
    }
    throw std::logic_error("the agent has no such feature");
  }

 private:
  void construct_(esl_encapsulator* handle);
  // The late initialisation: prepares every feature once the controller has
  // an address, then starts them. False while the agent waits.
  bool start_();
  void restore_state_(const qv::XmlNode::Ptr& state);

  std::unique_ptr<esl_encapsulator> own_esl_;  // null when the caller gave one
  std::shared_ptr<event_socket_patron> link_;
  std::unique_ptr<AgentMetrics> metrics_;
  std::unique_ptr<EventDispatcher> events_;
  std::unique_ptr<AgentContext> context_;
  // In the order they prepare, start and stop.
  std::vector<std::unique_ptr<AgentFeature>> features_;
  bool prepared_ = false;
};

}  // namespace qv_videointercom
