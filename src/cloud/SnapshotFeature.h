#pragma once
// Door-station snapshots as a feature of the agent: the persisted switch,
// its two host commands, and the snapshot URL of a door call, which the
// configuration server asks for.

#include "cloud/SnapshotCommands.h"
#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"

namespace qv_videointercom {

class SnapshotFeature : public AgentFeature {
 public:
  explicit SnapshotFeature(AgentContext& context);

  void RegisterCommands() override;
  void Restore(const qv::XmlNode& state, StateReader& read) override;
  void Save(qv::XmlNode& state) const override;
  void Stop() override;

  SnapshotCommands& Snapshots() { return snapshots_; }

 private:
  AgentContext& context_;
  bool enabled_ = false;
  SnapshotCommands snapshots_;
};

}  // namespace qv_videointercom
