#include "eventlink/cancelable_event_op.h"

#include "agent/IntercomAgent.h"
#include "esl/Event.h"

namespace qv_videointercom {

cancelable_event_op::cancelable_event_op(IntercomAgent* agent, std::unique_ptr<esl::Event> event)
    : agent_(agent), event_(std::move(event)) {}

cancelable_event_op::~cancelable_event_op() = default;

void cancelable_event_op::operator()() {
  // Held to the end: the agent's destructor may be cancelling right now on
  // another thread, and must not go on while the agent is still in use.
  std::lock_guard<std::mutex> lock(dispatch_mutex_);
  // A cancelled operation belongs to an agent that is gone.
  if (cancelled_) return;
  if (event_) agent_->dispatch_esl_event(*event_);
  agent_->esl_op_finished(this);
}

void cancelable_event_op::cancel() {
  std::lock_guard<std::mutex> lock(dispatch_mutex_);
  cancelled_ = true;
}

}  // namespace qv_videointercom
