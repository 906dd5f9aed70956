#pragma once
// Carries one FreeSWITCH event from the link's worker thread onto the
// agent's work queue. The agent cancels every operation still waiting when
// it is destroyed, so that none of them reaches it afterwards.

#include <atomic>
#include <memory>

namespace esl {
class Event;
}

namespace qv_videointercom {

class IntercomAgent;

class cancelable_event_op {
 public:
  cancelable_event_op(IntercomAgent* agent, std::unique_ptr<esl::Event> event);
  virtual ~cancelable_event_op();
  cancelable_event_op(const cancelable_event_op&) = delete;
  cancelable_event_op& operator=(const cancelable_event_op&) = delete;

  // On the agent's work queue: dispatches the event unless cancelled.
  void operator()();
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }
  const esl::Event* event() const { return event_.get(); }

 private:
  IntercomAgent* agent_;
  std::unique_ptr<esl::Event> event_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace qv_videointercom
