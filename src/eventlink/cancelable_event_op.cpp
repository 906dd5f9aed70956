#include "eventlink/cancelable_event_op.h"

#include "agent/IntercomAgent.h"
#include "esl/Event.h"

namespace qv_videointercom {

cancelable_event_op::cancelable_event_op(IntercomAgent* agent, std::unique_ptr<esl::Event> event)
    : agent_(agent), event_(std::move(event)) {}

cancelable_event_op::~cancelable_event_op() = default;

void cancelable_event_op::operator()() {
  // A cancelled operation belongs to an agent that is gone.
  if (cancelled_) return;
  if (event_) agent_->dispatch_esl_event(*event_);
  agent_->esl_op_finished(this);
}

}  // namespace qv_videointercom
