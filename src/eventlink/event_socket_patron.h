#pragma once
// The link to FreeSWITCH's event socket. A worker thread ("vi.patron")
// connects, reconnects with a growing delay, subscribes, sends the queued api
// commands and SIP INFO events, and hands every event it receives to the
// agent through a bounded backlog drained on the agent's work queue. Every
// api command and SIP INFO the agent sends to FreeSWITCH goes through the two
// queues here; only the worker touches the connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "esl/EventType.h"
#include "esl/Status.h"
#include "eventlink/LogThrottle.h"
#include "eventlink/RetryDelay.h"
#include "eventlink/event_backlog.h"
#include "kestrin/Clock.h"
#include "kestrin/Thread.h"

namespace esl {
class Event;
}

namespace qv_videointercom {

class esl_encapsulator;

// Event formats of the event socket.
enum esl_event_format : int { ESL_EVENT_TYPE_PLAIN = 0, ESL_EVENT_TYPE_XML = 1, ESL_EVENT_TYPE_JSON = 2 };

class event_socket_patron {
 public:
  struct InfoEvent {
    std::string to_host;
    std::string from_host;
    std::string body;
  };

  static constexpr unsigned kStackSize = 1024000;
  static constexpr int kReceiveWaitMs = 250;
  // How long a connection must stay attached and subscribed before the
  // reconnect delay starts over.
  static constexpr std::chrono::seconds kSettleTime{10};
  // How long a switch that announced its shutdown may keep the link.
  static constexpr std::chrono::seconds kStoppingLimit{10};
  // The header naming the query a COMMAND event answers (queue_query).
  static constexpr const char* kQueryHeader = "Intercom-Query";

  // |dispatch| hands one event to the agent; it runs on the queue |post|
  // posts to, the agent's work queue.
  event_socket_patron(event_backlog::DispatchFn dispatch, event_backlog::PostFn post,
                      esl_encapsulator* handle);
  virtual ~event_socket_patron();
  event_socket_patron(const event_socket_patron&) = delete;
  event_socket_patron& operator=(const event_socket_patron&) = delete;

  // Adds or replaces a subscription and marks registration pending.
  void register_for_event(const std::string& name, int format);
  // A custom event subclass: the key is name, a blank and param.
  void register_for_event(const std::string& name, const std::string& param, int format);

  // Starts the worker, with the address and password of the settings
  // "esl_host", "esl_port" and "esl_password". A second call does nothing.
  void start();
  // Drops the events not yet handled, then ends the worker. Normally within
  // a second; past that it waits for the worker's current step, which is
  // bounded, so that the worker never outlives its agent. Once stopped,
  // nothing more reaches the agent.
  void stop();
  bool is_running() const { return running_; }

  // Appends an api command (without the "api " prefix). Callable from any
  // thread; never waits for the network. Text with CR or LF is refused: it
  // would start another command on the socket.
  bool queue_command(const std::string& command);
  // Like queue_command; FreeSWITCH's answer then reaches the agent as an
  // event of type COMMAND whose header kQueryHeader is |name| and whose body
  // is the answer, in order with the other events. A command that is never
  // answered (the link lost) gives no event.
  bool queue_query(const std::string& command, const std::string& name);
  // Appends a SIP INFO for the "commserver" profile.
  bool queue_info_event(const std::string& toHost, const std::string& fromHost, const std::string& body);

  // Hands an event to the agent's work queue, behind those received before;
  // waits while the backlog is full. The worker's own path; tests use it too.
  void post_event(std::unique_ptr<esl::Event> event);

  bool registration_pending() const { return registration_pending_; }
  std::map<std::string, int> subscriptions() const;
  std::vector<std::string> queued_commands() const;
  std::vector<InfoEvent> queued_info_events() const;
  // "Event-Name" of each event waiting for the agent, oldest first.
  std::vector<std::string> pending_event_names() const { return backlog_.names(); }
  std::size_t pending_events() const { return backlog_.size(); }
  // Events handed to the agent so far.
  std::uint64_t events_handled() const { return backlog_.dispatched(); }
  // Seconds of the reconnect wait under way; 0 when the worker is not waiting.
  unsigned reconnect_wait() const { return reconnect_wait_; }
  // Seconds the next reconnect wait would last.
  unsigned next_reconnect_wait() const { return next_wait_; }
  // The current connection has stayed attached and subscribed long enough
  // for a loss to be retried at once.
  bool settled() const { return settled_; }

  // The link as a person would ask after it: attached now, since when
  // (wall-clock seconds), how often it was (re)established, when it was
  // last lost (0: never) and why. Any thread.
  struct LinkStatus {
    bool attached = false;
    std::time_t attached_since = 0;
    std::uint64_t attaches = 0;
    std::time_t lost_at = 0;
    std::string lost_reason;
  };
  LinkStatus link_status() const;

 private:
  void run_();
  bool attach_();
  void sever_();
  void send_queued_command_();
  // After a command or SIP INFO went to the switch: true when it is done
  // with (taken, or lost in a way that sending it again could repeat it),
  // false when it stays first in its queue for the next connection.
  bool handed_over_(esl::Status status, const std::string& what);
  void drain_received_();
  void settle_();
  void send_info_event_();
  bool anything_queued_() const;
  // False when the link was cut: a subscription failed.
  bool register_();
  void watch_stopping_();
  // After a send: the switch said it stops before answering.
  bool held_after_shutdown_();
  void recv_event_();
  void post_event_(esl::EventType type);
  void wait_before_retry_();
  void note_lost_();
  // The worker cuts the link itself: says why, then severs.
  void cut_(const std::string& reason);

  esl_encapsulator* handle_;
  std::atomic<bool> running_{true};
  std::unique_ptr<qv::Thread> thread_;
  std::future<void> ended_;         // ready when the worker has left run_
  RetryDelay delay_{1, 2, 300, 5};  // worker thread only
  std::atomic<bool> registration_pending_{false};
  event_backlog backlog_;

  // Worker thread only: when the subscriptions of the current connection
  // went through, and whether it has stayed up long enough since.
  bool attached_ = false;
  std::atomic<bool> settled_{false};
  std::optional<qv::Clock::TimePoint> subscribed_at_;
  std::optional<qv::Clock::TimePoint> stopping_since_;

  mutable std::mutex subscriptions_mutex_;
  std::map<std::string, int> subscriptions_;

  // A command leaves the queue once the switch has taken it: answered, or
  // written to a connection that then died without a word (the switch may
  // have run it, and running a command twice can do harm: a door released
  // twice). One that was not written whole, or that the switch's goodbye
  // came before the answer of, stays first for the next connection.
  struct Command {
    std::string text;
    std::string query;  // the name its answer goes to the agent under, if any
  };
  mutable std::mutex command_mutex_;
  std::deque<Command> commands_;

  mutable std::mutex info_mutex_;
  std::deque<InfoEvent> info_events_;

  // Set by start() before the worker exists.
  std::mutex thread_mutex_;
  std::string host_;
  int port_ = 0;
  std::string password_;
  qv::Clock* clock_ = nullptr;
  std::atomic<bool> stop_requested_{false};  // ends the reconnect wait at once
  std::atomic<bool> link_up_{false};
  std::atomic<std::time_t> attached_since_{0};
  std::atomic<std::uint64_t> attaches_{0};
  std::atomic<std::time_t> lost_at_{0};
  std::string cut_reason_;  // worker thread only
  mutable std::mutex lost_reason_mutex_;
  std::string lost_reason_;
  std::atomic<unsigned> reconnect_wait_{0};
  std::atomic<unsigned> next_wait_{1};

  // Warnings a dead or flapping switch would repeat on every attempt.
  LogThrottle send_failed_log_;
  LogThrottle event_failed_log_;
  LogThrottle register_failed_log_;
  LogThrottle lost_log_;
};

}  // namespace qv_videointercom
