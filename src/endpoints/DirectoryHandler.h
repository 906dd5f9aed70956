#pragma once
// The base of the agent's directory command handlers: each reads the
// parameters of a command, calls the directory and builds the reply.

#include <utility>

#include "directory/IntercomDirectory.h"
#include "feature/IIntercomAgent.h"
#include "kestrin/Kestrin.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/WorkQueue.h"

namespace qv_videointercom {

class DirectoryHandler {
 public:
  using Message = IIntercomAgent::Message;
  using Reply = IIntercomAgent::Reply;

  // |agent| gives its work queue, events and user interfaces.
  DirectoryHandler(qv::QVBaseDriver& agent, IntercomDirectory& directory)
      : agent_(agent), directory_(directory) {}

 protected:
  // Runs |work| on the agent's work queue and waits for its result; runs it
  // at once when already there. What drivers may call goes through it.
  template <typename F>
  auto on_queue_(F&& work) const {
    return qv::GetKestrin().GetQueue(agent_.GetDeviceId()).Call(std::forward<F>(work));
  }

  qv::QVBaseDriver& agent_;
  IntercomDirectory& directory_;
};

}  // namespace qv_videointercom
