#pragma once
// What every feature of the agent is handed: the host's calls, the agent's
// work queue, clock and pool for blocking work, the settings, the link to
// FreeSWITCH's event socket, the metrics, the home's directory, and the
// board on which features offer one another what they own. Made by the agent before its features; every
// member lives as long as the agent.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "directory/CommserverView.h"
#include "directory/HomeDirectory.h"
#include "kestrin/Kestrin.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/WorkQueue.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class AgentMetrics;
class EventDispatcher;
class event_socket_patron;

// What one feature offers the others. The feature that owns an entry sets it
// when it is made; an entry nobody set answers with its default, so that a
// feature can be tested with only the entries it reads.
struct FeatureBoard {
  // The agent: runs the late initialisation again (the address came);
  // true once every feature has started.
  std::function<bool()> start_again = [] { return false; };

  // The directory.
  // The endpoints changed: user interfaces, the host and FreeSWITCH's cache.
  std::function<void()> devices_changed = [] {};
  // A named notification to every device driver.
  std::function<void(const std::string& name, int first, int second)> notify_drivers = [](const std::string&,
                                                                                          int, int) {};
  // Removes endpoint |id| and what belongs to it; true when there was one.
  std::function<bool(qv::ID::Device id)> remove_device = [](qv::ID::Device) { return false; };

  // The SIP domain.
  // This controller's own IPv4 address ("127.0.0.1" until known).
  std::function<std::string()> controller_address = [] { return std::string("127.0.0.1"); };
  // The proxy controller's name ("NA" until known) and the host's id of it.
  std::function<std::string()> controller_name = [] { return std::string("NA"); };
  std::function<std::string()> controller_id = [] { return std::string(); };
  // Moves every endpoint to a new SIP domain (only a usable IPv4 address).
  std::function<void(const std::string& address)> set_sip_domain = [](const std::string&) {};
  // The cloud trunk's realm for every endpoint and driver.
  std::function<void(const std::string& realm)> apply_realm = [](const std::string&) {};
  // The controller's name and id became known after a retry.
  std::function<void()> controller_named = [] {};
  // What the agent waits for before its services start; empty once they have.
  std::function<std::string()> waiting_for = [] { return std::string(); };

  // The communication server's state, copied, and the replies of
  // "GET_COMMSERVER_MODE" and "GET_COMMSERVER_CONTROLLERS" (drivers' slots).
  std::function<CommserverView()> commserver = [] { return CommserverView(); };
  std::function<qv::XmlNode::Ptr(const qv::ICmdMessage&)> commserver_mode_reply = [](const qv::ICmdMessage&) {
    return qv::XmlNode::Ptr();
  };
  std::function<qv::XmlNode::Ptr(const qv::ICmdMessage&)> commserver_controllers_reply =
      [](const qv::ICmdMessage&) { return qv::XmlNode::Ptr(); };

  // The cloud trunk: its located SIP server ("host:port") and host, empty
  // until located (any thread); its gateway document for the "external"
  // profile, null while there is none to offer.
  std::function<std::string()> trunk_realm = [] { return std::string(); };
  std::function<std::string()> trunk_sip_host = [] { return std::string(); };
  std::function<qv::XmlNode::Ptr()> trunk_gateways = [] { return qv::XmlNode::Ptr(); };

  // Door-station snapshots: the URL of a call's snapshot, handed to |ready|
  // on the work queue (empty: none); keeping the cloud uploader ready.
  std::function<void(const std::string& fromAor, std::function<void(const std::string&)> ready)>
      door_snapshot =
          [](const std::string&, const std::function<void(const std::string&)>& ready) { ready(""); };
  std::function<void()> warm_snapshots = [] {};

  // The whole status document ("intercomctl status" and the drivers' slot).
  std::function<qv::XmlNode::Ptr()> status = [] { return qv::XmlNode::Ptr(); };
};

struct AgentContext {
  AgentContext(qv::QVBaseDriver& agent, std::shared_ptr<event_socket_patron> eventLink,
               EventDispatcher& dispatcher, AgentMetrics& agentMetrics)
      : host(agent),
        link(*eventLink),
        events(dispatcher),
        metrics(agentMetrics),
        shared_link_(std::move(eventLink)) {}
  AgentContext(const AgentContext&) = delete;
  AgentContext& operator=(const AgentContext&) = delete;

  // The agent's host calls: command tables, timers, user interfaces, other
  // devices, host variables.
  qv::QVBaseDriver& host;
  event_socket_patron& link;
  EventDispatcher& events;
  AgentMetrics& metrics;
  HomeDirectory home;
  FeatureBoard board;

  // The agent's work queue; the host assigns the agent's device after it is
  // made, so it is looked up at each call.
  qv::WorkQueue& Queue() const { return qv::GetKestrin().GetQueue(host.GetDeviceId()); }
  qv::Clock& Clock() const { return qv::GetKestrin().GetClock(); }
  const qv::ConfigManager& Settings() const { return qv::GetKestrin().GetConfigManager(); }
  // The host's bounded pool for blocking work (cloud requests, downloads).
  qv::JobPool& Pool() const { return qv::GetKestrin().GetJobPool(); }

  // Enters a handler in the agent's command tables: a UI request, which
  // answers, or a command, which does not (a handler's reply is dropped).
  // The agent hands the tables to the host once every feature has entered
  // its own.
  using RequestHandler = qv::UICmdDispatcher::Handler;
  using CommandHandler = qv::CmdDispatcher::Handler;
  void Request(const std::string& name, RequestHandler handler) {
    commands_.push_back({name, std::move(handler), nullptr});
  }
  void Command(const std::string& name, CommandHandler handler) {
    commands_.push_back({name, nullptr, std::move(handler)});
  }
  template <typename T>
  void Request(const std::string& name, T* object, qv::XmlNode::Ptr (T::*handler)(const qv::ICmdMessage&)) {
    Request(name, [object, handler](const qv::ICmdMessage& message) { return (object->*handler)(message); });
  }
  template <typename T>
  void Command(const std::string& name, T* object, void (T::*handler)(const qv::ICmdMessage&)) {
    Command(name, [object, handler](const qv::ICmdMessage& message) { (object->*handler)(message); });
  }
  template <typename T>
  void Command(const std::string& name, T* object, qv::XmlNode::Ptr (T::*handler)(const qv::ICmdMessage&)) {
    Command(name, [object, handler](const qv::ICmdMessage& message) { (object->*handler)(message); });
  }
  struct CommandEntry {
    std::string name;
    RequestHandler request;  // set for a UI request
    CommandHandler command;  // set for a command
  };
  std::vector<CommandEntry> TakeCommands() { return std::exchange(commands_, {}); }

  // The link, for what keeps it beyond a call.
  const std::shared_ptr<event_socket_patron>& SharedLink() const { return shared_link_; }

  // Runs |work| on the work queue and waits for its result; at once when
  // already there. What drivers call from their own queues goes through it.
  template <typename F>
  auto OnQueue(F&& work) const {
    return Queue().Call(std::forward<F>(work));
  }

 private:
  std::shared_ptr<event_socket_patron> shared_link_;
  std::vector<CommandEntry> commands_;
};

}  // namespace qv_videointercom
