#pragma once
// Fuzz hosts: the test host with three intercom panels and an identity
// agent, and the real agent, built without dlopen; one per input, or one
// kept while inputs leave it unchanged (ReusedAgent). Queues are driven by
// hand, so every input runs on this one thread.

#include <cstddef>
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
  // LateInitialize, and then waits for the event link to give up on its
  // switch (see the .cpp).
  void LateInitialize();
  // Runs what every queue has ready.
  void Poll() { host_.Poll(); }
  qv_videointercom::IntercomAgent& agent() { return host_.agent(); }
  testing_support::TestHost& test_host() { return host_; }

 private:
  // Destroyed after the host: waits for the threads of the host and agent to
  // be gone, those that end on their own (a cloud request, a detached
  // worker) included, so that none runs on into the next input; one that
  // outlives its agent is a finding.
  struct ThreadsEnd {
    ThreadsEnd();
    ~ThreadsEnd();
    std::size_t before;  // of the process, before the host
  };
  ThreadsEnd threads_end_;
  testing_support::TestHost host_;
};

// A started agent kept from one input to the next: building a host and an
// agent costs far more than most inputs. After each input, Settle() looks
// at what an input can leave behind (the saved state, work queued on the
// event link, events waiting for the agent, threads); when any of it
// differs from the clean start, the host is shut down there and then, and
// the next input gets a new one. So every input starts from the same agent,
// and a fault of a shut-down is charged to the input that caused it.
class ReusedAgent {
 public:
  // |state| is the saved state text every new agent starts from ("": none).
  explicit ReusedAgent(std::string state);
  ~ReusedAgent();
  ReusedAgent(const ReusedAgent&) = delete;
  ReusedAgent& operator=(const ReusedAgent&) = delete;

  // The agent for this input, built when there is none.
  qv_videointercom::IntercomAgent& agent();
  void Poll() { host_->Poll(); }
  // Ends the input: the saved state must parse; keeps the agent when
  // nothing changed and its threads are idle, or shuts it down.
  void Settle();

 private:
  // What waits on the event link, to be sent or dispatched.
  std::string LinkWork();

  std::string state_;
  std::unique_ptr<FuzzHost> host_;
  std::string clean_;
  std::size_t threads_ = 0;  // of the process, at the clean start
};

}  // namespace fuzzing
