#pragma once
// A host for one fuzz input: the test host with three intercom panels and an
// identity agent, and the real agent, built without dlopen. Queues are driven
// by hand, so every input runs on this one thread.

#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "TestHost.h"

namespace fuzzing {

class FuzzHost {
 public:
  static constexpr qv::ID::Device kAgentId = testing_support::TestHost::kAgentId;

  FuzzHost();
  ~FuzzHost();
  FuzzHost(const FuzzHost&) = delete;
  FuzzHost& operator=(const FuzzHost&) = delete;

  // Initialize with |state| (may be null), variables and commands.
  qv_videointercom::IntercomAgent& CreateAgent(const qv::XmlNode::Ptr& state) {
    return host_.CreateAgent(state);
  }
  void LateInitialize() { host_.LateInitialize(); }
  // Runs what every queue has ready.
  void Poll() { host_.Poll(); }
  qv_videointercom::IntercomAgent& agent() { return host_.agent(); }

 private:
  testing_support::TestHost host_;
};

}  // namespace fuzzing
