// Operational metrics through the host's statsd client: fire and forget.

#include "agent/IntercomAgent.h"
#include "eventlink/LogThrottle.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/StatsdClient.h"
#include "remote/CommserverManager.h"

namespace qv_videointercom {
namespace {

// Namespace of the value metrics; FreeSWITCH events go under kCallEventSource instead.
constexpr const char* kAgentNamespace = "kestrin.agent.intercom";
constexpr const char* kCallEventSource = "freeswitch.esl";

}  // namespace

void IntercomAgent::RecordFSEventMetric(const std::string& name, const std::string& params) const {
  // The statsd call reports failure through an error code rather than an exception, so a failure
  // here only leads to a warning.
  const boost::system::error_code error =
      qv::GetKestrin().GetStatsdClient().Event(kCallEventSource, name, params);
  // Allow is asked only when an error occurred, because && short-circuits; it fills held, which
  // HeldBack appends to the warning. Each metric kind uses its own throttle slot, 0 here.
  if (std::size_t held = 0; error && metric_failed_log_[0].Allow(&held)) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::RecordFSEventMetric - Failed to send the freeswitch event "
                              << name << " metric!  Error : " << error.message() << HeldBack(held));
  }
}

void IntercomAgent::RecordCSModeMetric(const std::string& mode) const {
  const boost::system::error_code error =
      qv::GetKestrin().GetStatsdClient().Value(kAgentNamespace, "csmode", mode);
  // Slot 1 throttles warnings about the commserver mode metric, apart from the other two kinds.
  if (std::size_t held = 0; error && metric_failed_log_[1].Allow(&held)) {
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::RecordCSModeMetric - Failed to send the commserver mode metric!  Error : "
                       << error.message() << HeldBack(held));
  }
}

void IntercomAgent::RecordGWStatusMetric(const std::string& status) const {
  const boost::system::error_code error =
      qv::GetKestrin().GetStatsdClient().Value(kAgentNamespace, "gwstatus", status);
  // Slot 2 throttles warnings about the gateway status metric.
  if (std::size_t held = 0; error && metric_failed_log_[2].Allow(&held)) {
    LOG4CPLUS_WARN(
        Log(), "IntercomAgent::RecordGWStatusMetric - Failed to send the if gateway status metric!  Error : "
                   << error.message() << HeldBack(held));
  }
}

std::string IntercomAgent::GetCSModeString() const {
  // Maps the manager's current mode to text; any value other than Client, Server or Disabled logs
  // an error and gives "Not Set".
  switch (commserver_manager_->GetMode()) {
    case Client:
      LOG4CPLUS_TRACE(Log(), "IntercomAgent::GetCSModeString: Client");
      return "Client";
    case Server:
      LOG4CPLUS_TRACE(Log(), "IntercomAgent::GetCSModeString: Server");
      return "Server";
    case Disabled:
      LOG4CPLUS_TRACE(Log(), "IntercomAgent::GetCSModeString: Disabled");
      return "Disabled";
    default:
      LOG4CPLUS_ERROR(Log(), "IntercomAgent::GetCSModeString: Value has not been set");
      return "Not Set";
  }
}

}  // namespace qv_videointercom
