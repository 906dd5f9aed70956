#pragma once
// Carries one FreeSWITCH event from the link's worker thread onto the
// agent's work queue. The agent cancels every operation still waiting when
// it is destroyed, so that none of them reaches it afterwards. Cancelling
// and dispatching exclude each other: cancel() waits for a dispatch under
// way, so once it returns the operation never touches the agent.

#include <atomic>
#include <memory>
#include <mutex>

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
  // Waits for a dispatch under way; never call it from the dispatch itself
  // or while holding a lock the dispatch takes.
  void cancel();
  bool cancelled() const { return cancelled_; }
  const esl::Event* event() const { return event_.get(); }

 private:
  IntercomAgent* agent_;
  std::unique_ptr<esl::Event> event_;
  std::mutex dispatch_mutex_;  // held across the check and the dispatch
  std::atomic<bool> cancelled_{false};
};

}  // namespace qv_videointercom
