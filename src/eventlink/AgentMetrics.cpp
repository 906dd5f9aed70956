/*
 * Sends three kinds of operational metric through the host's statsd client. Call events go out as
 * events under the FreeSWITCH source, while mode and gateway status go out as values under the
 * agent namespace. A failed send is neither retried nor passed on. It only logs a warning, gated
 * by that kind's own LogThrottle, so one kind's failures do not silence another's warnings.
 */
#include "eventlink/AgentMetrics.h"

#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/StatsdClient.h"

namespace qv_videointercom {
namespace {

constexpr const char* kAgentNamespace = "kestrin.agent.intercom";
constexpr const char* kCallEventSource = "freeswitch.esl";

}  // namespace

void AgentMetrics::RecordFSEventMetric(const std::string& name, const std::string& params) const {
  const boost::system::error_code error =
      qv::GetKestrin().GetStatsdClient().Event(kCallEventSource, name, params);
  // The if-initializer keeps held local to this check. Because of &&, Allow is consulted only
  // after a failed send, so successful sends never touch the throttle; Allow fills held for
  // HeldBack to append.
  if (std::size_t held = 0; error && call_event_failed_log_.Allow(&held)) {
    LOG4CPLUS_WARN(Log(), "AgentMetrics::RecordFSEventMetric - Failed to send the freeswitch event "
                              << name << " metric!  Error : " << error.message() << HeldBack(held));
  }
}

void AgentMetrics::RecordCSModeMetric(const std::string& mode) const {
  const boost::system::error_code error =
      qv::GetKestrin().GetStatsdClient().Value(kAgentNamespace, "csmode", mode);
  // Same pattern as above, with the mode metric's own throttle.
  if (std::size_t held = 0; error && mode_failed_log_.Allow(&held)) {
    LOG4CPLUS_WARN(Log(),
                   "AgentMetrics::RecordCSModeMetric - Failed to send the commserver mode metric!  Error : "
                       << error.message() << HeldBack(held));
  }
}

void AgentMetrics::RecordGWStatusMetric(const std::string& status) const {
  const boost::system::error_code error =
      qv::GetKestrin().GetStatsdClient().Value(kAgentNamespace, "gwstatus", status);
  // Same pattern as above, with the gateway metric's own throttle.
  if (std::size_t held = 0; error && gateway_failed_log_.Allow(&held)) {
    LOG4CPLUS_WARN(
        Log(), "AgentMetrics::RecordGWStatusMetric - Failed to send the if gateway status metric!  Error : "
                   << error.message() << HeldBack(held));
  }
}

}  // namespace qv_videointercom
