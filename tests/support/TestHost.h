#pragma once
// A host for tests: manual time, queues driven by the test, a recording
// system manager, world drivers made from XML snippets, and the agent built
// directly (not through dlopen).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Drivers.h"
#include "agent/IntercomAgent.h"
#include "kestrin/Kestrin.h"
#include "kestrin/WorkQueue.h"

namespace testing_support {

class TestHost {
 public:
  static constexpr qv::ID::Device kAgentId = 99;
  static constexpr qv::ID::Device kControllerId = 1;

  explicit TestHost(const std::string& ipv4 = "192.168.1.20");
  ~TestHost();

  qv::Kestrin& host() { return *host_; }

  // Adds a world device from a <device …/> element text; returns its driver
  // (null for a device without one). Call before CreateAgent.
  qv::QVBaseDriver* AddDevice(const std::string& deviceElement);
  intercomd::IntercomDriver* AddIntercom(qv::ID::Device id, const std::string& sipUser,
                                         const std::string& extraAttributes = "");
  intercomd::IdentityDriver* AddIdentity(qv::ID::Device id, const std::vector<std::string>& emails);

  // Constructs the agent and runs Initialize, RegisterVariables and
  // RegisterCommands, like the host. |state| is a saved state text or empty.
  qv_videointercom::IntercomAgent& CreateAgent(const std::string& state = "");
  // The same with a parsed state (null: none).
  qv_videointercom::IntercomAgent& CreateAgent(const qv::XmlNode::Ptr& state);
  // The same with the agent's second constructor: the event link uses |handle|.
  qv_videointercom::IntercomAgent& CreateAgent(const std::string& state,
                                               qv_videointercom::esl_encapsulator& handle);
  qv_videointercom::IntercomAgent& agent() { return *agent_; }
  bool HasAgent() const { return agent_ != nullptr; }
  void LateInitialize();
  void Destroy();  // OnDestroy
  // Deletes the agent (the host destroys every driver), keeping the host and
  // whatever still waits on its queues.
  void DeleteAgent();

  // Runs everything that is ready on every queue.
  void Poll();
  // Moves the host clock and runs what became due.
  void Advance(std::chrono::milliseconds by);

  // Host requests to the agent, as the control socket would send them.
  qv::XmlNode::Ptr Request(const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& params = {});
  bool Command(const std::string& name, const std::vector<std::pair<std::string, std::string>>& params = {});

  std::vector<std::string> SysmanCalls() const;
  void ClearSysmanCalls();
  std::vector<std::string> QueuedCommands() const;
  // Journal texts of one kind, in order.
  std::vector<std::string> Journal(qv::JournalEntry::Kind kind) const;

 private:
  qv_videointercom::IntercomAgent& InitializeAgent(const qv::XmlNode::Ptr& state);

  std::unique_ptr<qv::Kestrin> host_;
  std::shared_ptr<qv_videointercom::IntercomAgent> agent_;
  mutable std::mutex sysmanMutex_;
  std::vector<std::string> sysman_;
};

}  // namespace testing_support
