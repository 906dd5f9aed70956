#pragma once
// A host for one fuzz input: a fresh host stand-in with three intercom
// panels and an identity agent, and the real agent, built without dlopen.
// Queues are driven by hand, so every input runs on this one thread.

#include <memory>
#include <string>

#include "agent/IntercomAgent.h"
#include "kestrin/Kestrin.h"

namespace fuzzing {

class FuzzHost {
 public:
  static constexpr qv::ID::Device kAgentId = 99;

  FuzzHost();
  ~FuzzHost();
  FuzzHost(const FuzzHost&) = delete;
  FuzzHost& operator=(const FuzzHost&) = delete;

  // Initialize with |state| (may be null), variables and commands.
  qv_videointercom::IntercomAgent& CreateAgent(const qv::XmlNode::Ptr& state);
  void LateInitialize();
  // Runs what every queue has ready.
  void Poll();
  qv_videointercom::IntercomAgent& agent() { return *agent_; }

 private:
  std::unique_ptr<qv::Kestrin> host_;
  std::shared_ptr<qv_videointercom::IntercomAgent> agent_;
};

// Stops the process with |what| (and the documents) when an invariant fails.
[[noreturn]] void Fail(const std::string& what);

}  // namespace fuzzing
