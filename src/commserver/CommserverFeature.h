#pragma once
// The communication server as a feature of the agent: its host commands,
// its FreeSWITCH events (remote events, the STUN address of the
// "commserver" profile), its reload timer, its section of the saved state
// (with the conversion of older states) and its status.

#include <memory>

#include "commserver/CommserverCommands.h"
#include "commserver/CommserverEvents.h"
#include "commserver/CommserverManager.h"
#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"

namespace qv_videointercom {

class CommserverFeature : public AgentFeature {
 public:
  explicit CommserverFeature(AgentContext& context);
  ~CommserverFeature() override;

  void RegisterCommands() override;
  void Restore(const qv::XmlNode& state, StateReader& read) override;
  void Save(qv::XmlNode& state) const override;
  bool Prepare() override;
  void Stop() override;
  bool OnTimer(qv::ID::Timer id) override;
  void Status(qv::XmlNode& status) const override;

  CommserverManager& Manager() { return *manager_; }
  CommserverEvents& Events() { return *events_; }

 private:
  // "GET_ACL_ADDRS": the legacy comm server and the trunk's SIP server.
  qv::XmlNode::Ptr OnReqGetAclAddrs(const qv::ICmdMessage& message);
  void record_mode_metric_();

  AgentContext& context_;
  std::shared_ptr<CommserverManager> manager_;
  std::unique_ptr<CommserverCommands> commands_;
  std::unique_ptr<CommserverEvents> events_;
  // The saved section, until the manager has applied it.
  qv::XmlNode::Ptr saved_state_;
  // The two values of older states, still answered by "GET_ACL_ADDRS".
  bool legacy_enabled_ = false;
  std::string legacy_address_ = "127.0.0.1";
};

}  // namespace qv_videointercom
