#pragma once
// Operational metrics through the host's statsd client: fire and forget. A
// collector that is away costs one warning a minute per metric kind, not one
// per event. Callable from any thread.

#include <string>

#include "eventlink/LogThrottle.h"

namespace qv_videointercom {

class AgentMetrics {
 public:
  // A call event of FreeSWITCH, with its parameter record.
  void RecordFSEventMetric(const std::string& name, const std::string& params) const;
  // The comm server mode, as its metric names it.
  void RecordCSModeMetric(const std::string& mode) const;
  // The cloud trunk's gateway status.
  void RecordGWStatusMetric(const std::string& status) const;

 private:
  mutable LogThrottle call_event_failed_log_;
  mutable LogThrottle mode_failed_log_;
  mutable LogThrottle gateway_failed_log_;
};

}  // namespace qv_videointercom
