#pragma once
// Where FreeSWITCH's events go once the link has put them on the agent's work
// queue. The dispatcher owns the handler table, the live channels and the
// call metrics; the classes that own what an event changes register their
// handlers here by event name (or CUSTOM subclass), so the link never knows
// who listens. Registration happens before the link starts or on the work
// queue; dispatch happens on the work queue only.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "esl/EventType.h"
#include "eventlink/FreeswitchChannel.h"
#include "eventlink/FreeswitchChannelList.h"

namespace esl {
class Event;
}

namespace qv_videointercom {

class event_socket_patron;

class EventDispatcher {
 public:
  // |body| is the event's body without line feeds.
  using Handler = std::function<void(const esl::Event& event, const std::string& body)>;
  // After each STARTUP or SHUTDOWN (the link's own or FreeSWITCH's):
  // whether FreeSWITCH runs, and whether this event changed that.
  using LinkListener = std::function<void(bool running, bool changed)>;
  // A call event's metric name and parameter record.
  using CallMetricSink = std::function<void(const std::string& name, const std::string& params)>;

  EventDispatcher(std::shared_ptr<event_socket_patron> link, CallMetricSink metrics);
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Adds a handler for the events of |type| and subscribes the link to them.
  void on_event(esl::EventType type, Handler handler);
  // Adds a handler for the CUSTOM events of |subclass|; with |subscribe|
  // the link asks FreeSWITCH for them.
  void on_custom(const std::string& subclass, Handler handler, bool subscribe = true);
  void on_link_state(LinkListener listener);
  // Asks FreeSWITCH |command| (an api command) through the link's command
  // queue; its answer goes to the handler of |name| on the work queue.
  void ask(const std::string& command, const std::string& name);
  // The handler of the answers to the queries named |name|.
  using AnswerHandler = std::function<void(const std::string& answer)>;
  void on_answer(const std::string& name, AnswerHandler handler);

  // On the link's worker thread (tests: any thread): queues the event for
  // dispatch on the work queue, behind those received before; waits while
  // the link's backlog is full.
  void post(std::unique_ptr<esl::Event> event);
  // On the work queue: hands the event to its handlers. A JSON event is
  // decoded first; one that does not decode is dropped.
  void dispatch(const esl::Event& received);

  // "Event-Name" of each event waiting for dispatch, oldest first.
  std::vector<std::string> pending_event_names() const;
  bool freeswitch_running() const { return freeswitch_running_; }

  // The live channels, from the channel events; any thread.
  std::vector<FreeswitchChannel> freeswitch_channels() const { return channels_.Channels(); }
  // Queues |tone| on the channel of |aor|; false when the tone is not made
  // of DTMF digits or no channel fits. Any thread.
  bool SendDtmf(const std::string& aor, const std::string& tone) const;

  event_socket_patron& link() const { return *link_; }

 private:
  void subscribe_(esl::EventType type);
  static void handle_api_event_(const esl::Event& event, const std::string& body);
  static void handle_background_job_(const esl::Event& event, const std::string& body);
  void handle_call_event_(const esl::Event& event, const std::string& body);
  void handle_custom_(const esl::Event& event, const std::string& body);
  void handle_link_state_(const esl::Event& event);
  static void run_(const Handler& handler, const esl::Event& event, const std::string& body);

  std::shared_ptr<event_socket_patron> link_;
  CallMetricSink metrics_;
  FreeswitchChannelList channels_;
  std::map<std::string, std::vector<Handler>> handlers_;         // by "Event-Name"
  std::map<std::string, std::vector<Handler>> custom_handlers_;  // by "Event-Subclass"
  std::vector<LinkListener> link_listeners_;
  std::map<std::string, AnswerHandler> answer_handlers_;
  std::atomic<bool> freeswitch_running_{false};
};

}  // namespace qv_videointercom
