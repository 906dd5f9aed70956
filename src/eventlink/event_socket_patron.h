#pragma once
// The link to FreeSWITCH's event socket. Every api command and SIP INFO the
// agent sends to FreeSWITCH goes through its two queues; subscriptions are
// sent whenever the link attaches.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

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

  event_socket_patron(IntercomAgent* agent, esl_encapsulator* handle);
  virtual ~event_socket_patron();

  // Adds or replaces a subscription and marks registration pending.
  void register_for_event(const std::string& name, int format);
  // A custom event subclass: the key is name, a blank and param.
  void register_for_event(const std::string& name, const std::string& param, int format);

  // Appends an api command (without the "api " prefix). Callable from any
  // thread; never waits for the network. Text with CR or LF is refused: it
  // would start another command on the socket.
  bool queue_command(const std::string& command);
  // Appends a SIP INFO for the "commserver" profile.
  bool queue_info_event(const std::string& to_host, const std::string& from_host, const std::string& body);

  bool registration_pending() const { return registration_pending_; }
  std::map<std::string, int> subscriptions() const;
  std::vector<std::string> queued_commands() const;
  std::vector<info_event> queued_info_events() const;

 private:
  esl_encapsulator* handle_;
  IntercomAgent* agent_;
  std::atomic<bool> registration_pending_{false};

  mutable std::mutex subscriptions_mutex_;
  std::map<std::string, int> subscriptions_;

  mutable std::mutex command_mutex_;
  std::deque<std::string> commands_;

  mutable std::mutex info_mutex_;
  std::deque<info_event> info_events_;
};

}  // namespace qv_videointercom
