// Host system events.

#include "agent/IntercomAgent.h"
#include "agent/Log.h"

namespace qv_videointercom {

// Events without data are dropped; all others are only traced with their event id, and no state
// changes.
void IntercomAgent::OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData* data) {
  if (!data) return;
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnSystemEvent - event " << response.GetEvent());
}

}  // namespace qv_videointercom
