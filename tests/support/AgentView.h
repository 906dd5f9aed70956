#pragma once
// What tests read of a whole agent: the home its features share, and a
// feature's own view, reached through the agent's feature list.

#include <cstdint>

#include "agent/IntercomAgent.h"
#include "cloud/SnapshotFeature.h"
#include "cloud/TrunkCommands.h"
#include "commserver/CommserverFeature.h"
#include "configserver/ConfigServerFeature.h"
#include "kestrin/Kestrin.h"

namespace qv_videointercom {

inline HomeDirectory& HomeOf(const IntercomAgent& agent) {
  return agent.context().home;
}
inline FeatureBoard& BoardOf(const IntercomAgent& agent) {
  return agent.context().board;
}
inline CommserverManager& CommserverOf(const IntercomAgent& agent) {
  return agent.feature<CommserverFeature>().Manager();
}
inline CommserverEvents& CommserverEventsOf(const IntercomAgent& agent) {
  return agent.feature<CommserverFeature>().Events();
}
inline ConfigServerFeature& ConfigServerOf(const IntercomAgent& agent) {
  return agent.feature<ConfigServerFeature>();
}
// The services started: the controller had an address.
inline bool StartedOf(const IntercomAgent& agent) {
  return agent.context().board.waiting_for().empty();
}
// The agent's armed timer of |intervalMs|, 0 when there is none.
inline qv::ID::Timer ArmedTimerOf(const IntercomAgent& agent, std::uint64_t intervalMs) {
  qv::Kestrin& host = qv::GetKestrin();
  for (qv::ID::Timer id : host.TimersOf(agent.GetDeviceId())) {
    if (host.TimerIntervalMs(id) == intervalMs) return id;
  }
  return 0;
}
// The timer that looks for an address again, every 30 s.
inline qv::ID::Timer AddressRetryTimerOf(const IntercomAgent& agent) {
  return ArmedTimerOf(agent, 30000);
}

}  // namespace qv_videointercom
