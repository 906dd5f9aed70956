#pragma once
// The link to FreeSWITCH's event socket. A worker thread ("vi.patron")
// connects, reconnects with a growing delay, subscribes, sends the queued api
// commands and SIP INFO events, and hands every event it receives to the
// agent. Every api command and SIP INFO the agent sends to FreeSWITCH goes
// through the two queues here; only the worker touches the connection.

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "esl/EventType.h"
#include "esl/Status.h"
#include "eventlink/RetryDelay.h"

namespace boost {
class thread;
}

namespace qv {
class Clock;
}

namespace esl {
class Event;
}

namespace qv_videointercom {

class IntercomAgent;
class esl_encapsulator;

// Event formats of the event socket.
enum esl_event_format : int { ESL_EVENT_TYPE_PLAIN = 0, ESL_EVENT_TYPE_XML = 1, ESL_EVENT_TYPE_JSON = 2 };

class event_socket_patron {
 public:
  struct info_event {
    std::string to_host;
    std::string from_host;
    std::string body;
  };

  static constexpr unsigned kStackSize = 1024000;
  static constexpr int kReceiveWaitMs = 250;

  event_socket_patron(IntercomAgent* agent, esl_encapsulator* handle);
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
  // Ends the worker. Normally within a second; past that it waits for the
  // worker's current step, which is bounded, so that the worker never
  // outlives its agent.
  void stop();
  bool is_running() const { return running_; }

  // Appends an api command (without the "api " prefix). Callable from any
  // thread; never waits for the network. Text with CR or LF is refused: it
  // would start another command on the socket.
  bool queue_command(const std::string& command);
  // Appends a SIP INFO for the "commserver" profile.
  bool queue_info_event(const std::string& to_host, const std::string& from_host, const std::string& body);

  bool registration_pending() const { return registration_pending_; }
  std::map<std::string, int> subscriptions() const;
  std::vector<std::string> queued_commands() const;
  // Commands written to the switch whose reply has not come yet, oldest first.
  std::vector<std::string> unanswered_commands() const;
  std::vector<info_event> queued_info_events() const;
  // Seconds of the reconnect wait under way; 0 when the worker is not waiting.
  unsigned reconnect_wait() const { return reconnect_wait_; }

 private:
  void run_();
  bool attach_();
  void sever_();
  void send_(const std::string& command);
  void send_queued_command_();
  void take_message_(esl::Status status, std::unique_ptr<esl::Event> message);
  void drain_received_();
  void requeue_unanswered_();
  void send_event_(const esl::Event& event);
  void send_info_events_();
  void register_();
  void recv_event_();
  void post_event_(esl::EventType type);
  void wait_before_retry_();

  esl_encapsulator* handle_;
  std::atomic<bool> running_{true};
  std::unique_ptr<boost::thread> thread_;
  std::future<void> ended_;         // ready when the worker has left run_
  RetryDelay delay_{1, 2, 300, 5};  // worker thread only
  IntercomAgent* agent_;
  std::atomic<bool> registration_pending_{false};

  mutable std::mutex subscriptions_mutex_;
  std::map<std::string, int> subscriptions_;

  // A command leaves |commands_| for |in_flight_| when it is written, and
  // leaves that when its api/response comes (replies come in command
  // order). A connection lost first puts it back at the front of the queue.
  struct in_flight_command {
    std::string command;
    bool requeue;  // false for the attach's own rescan, which every attach sends anew
  };
  mutable std::mutex command_mutex_;
  std::deque<std::string> commands_;
  std::deque<in_flight_command> in_flight_;

  mutable std::mutex info_mutex_;
  std::deque<info_event> info_events_;

  // Set by start() before the worker exists.
  std::mutex thread_mutex_;
  std::string host_;
  int port_ = 0;
  std::string password_;
  qv::Clock* clock_ = nullptr;
  std::atomic<bool> stop_requested_{false};  // ends the reconnect wait at once
  std::atomic<unsigned> reconnect_wait_{0};
};

}  // namespace qv_videointercom
