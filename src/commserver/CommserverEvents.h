#pragma once
// What FreeSWITCH's events change in the comm server role: a remote event
// that a residence controller sends by SIP INFO (server mode), and the STUN
// address the "commserver" profile learns when it starts (client mode), with
// the profile restarted on a growing delay while STUN fails. Runs on the
// agent's work queue; its timer is the agent's, handed on by
// OnTimerExpired.

#include <string>

#include "directory/CommserverMode.h"
#include "eventlink/RetryDelay.h"
#include "kestrin/Api.h"

namespace esl {
class Event;
}

namespace qv {
class QVBaseDriver;
}

namespace qv_videointercom {

class CommserverManager;
class EventDispatcher;
class event_socket_patron;

// The comm server mode as its metric names it.
std::string GetCSModeString(CommserverMode mode);

class CommserverEvents {
 public:
  // |driver| owns the timer and fires the remote events.
  CommserverEvents(qv::QVBaseDriver& driver, CommserverManager& manager, event_socket_patron& link);
  CommserverEvents(const CommserverEvents&) = delete;
  CommserverEvents& operator=(const CommserverEvents&) = delete;

  // RECV_INFO, "sofia::profile_start" and the link state.
  void Register(EventDispatcher& dispatcher);

  // True when |id| was the profile reload timer, now handled.
  bool OnTimerExpired(qv::ID::Timer id);
  // Stops the reload timer, for good unless FreeSWITCH reports again.
  void Stop();
  qv::ID::Timer reload_timer() const { return commserver_reload_timer_; }

 private:
  void esl_handle_recv_info_(const esl::Event& event);
  void esl_profile_started_(const esl::Event& event);
  void profile_started_(const std::string& name, const std::string& uri);
  // FreeSWITCH's answer to "sofia xmlstatus profile commserver".
  void on_profile_state_(const std::string& answer);
  void update_state_due_to_freeswitch_status_(bool running);
  void on_commserver_reload_timer_();
  bool is_residence_controller_(const std::string& address) const;

  qv::QVBaseDriver& driver_;
  CommserverManager& manager_;
  event_socket_patron& link_;
  EventDispatcher* dispatcher_ = nullptr;
  RetryDelay stun_delay_{30, 10, 3600, 1};
  qv::ID::Timer commserver_reload_timer_ = 0;
};

}  // namespace qv_videointercom
