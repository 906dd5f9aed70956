#pragma once
// IntercomAgent::on_queue_, for the sources of the entry points that drivers
// call from their own queues.

#include <utility>

#include "agent/IntercomAgent.h"
#include "kestrin/Kestrin.h"
#include "kestrin/WorkQueue.h"

namespace qv_videointercom {

template <typename F>
auto IntercomAgent::on_queue_(F&& work) const {
  return qv::GetKestrin().GetQueue(GetDeviceId()).Call(std::forward<F>(work));
}

}  // namespace qv_videointercom
