#pragma once
// One feature of the agent: it owns its commands, its FreeSWITCH event
// handlers, its timers, its section of the saved state and its share of the
// status. The agent holds its features in order and calls each at every step
// of the host's lifecycle; a feature overrides the steps it takes part in.
// Every call is on the agent's work queue.

#include <ctime>
#include <string>

#include "kestrin/Api.h"
#include "kestrin/SystemEvents.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class StateReader;

class AgentFeature {
 public:
  virtual ~AgentFeature() = default;

  // The host's Initialize, once every feature has restored its state.
  virtual void Initialize() {}
  virtual void RegisterCommands() {}
  virtual void RegisterVariables() {}

  // Its values in the saved state; |state| is the whole saved document.
  virtual void Restore(const qv::XmlNode& state, StateReader& read) {
    (void)state;
    (void)read;
  }
  virtual void Save(qv::XmlNode& state) const { (void)state; }

  // Once the controller has an address, before the first Start: what the
  // feature makes from the drivers and the saved state. False: the agent is
  // not ready yet and asks again later (the feature says when).
  virtual bool Prepare() { return true; }
  // At every late initialisation once prepared: the services start.
  virtual void Start() {}
  // The host's OnDestroy: the services stop, in the order of the list; then,
  // once every feature has stopped, each lets go of what it holds.
  virtual void Stop() {}
  virtual void Release() {}

  // True when |id| is one of the feature's timers.
  virtual bool OnTimer(qv::ID::Timer id) {
    (void)id;
    return false;
  }
  virtual void OnSystemEvent(qv::KESTRIN_EVENT event, const qv::SystemEventData& data) {
    (void)event;
    (void)data;
  }
  // An event of another device the agent subscribed to.
  virtual void OnDeviceEvent(qv::ID::Device device, qv::ID::Event event) {
    (void)device;
    (void)event;
  }
  // True when the feature hands out the interface |id|.
  virtual bool QueryInterface(const std::string& id, void** out) {
    (void)id;
    (void)out;
    return false;
  }

  // Its children of "intercomctl status".
  virtual void Status(qv::XmlNode& status) const { (void)status; }
};

}  // namespace qv_videointercom
