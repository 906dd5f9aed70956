/*
 * Wires the snapshot commands into the agent. The constructor publishes door_snapshot and
 * warm_snapshots on the feature board as lambdas over snapshots_. The host gets the two
 * enabled-switch commands, enabled_ is read on Restore and written on Save under the same element
 * name, and Stop passes through to snapshots_.
 */
#include "cloud/SnapshotFeature.h"

#include <utility>

#include "feature/StateReader.h"

namespace qv_videointercom {

SnapshotFeature::SnapshotFeature(AgentContext& context)
    : context_(context), snapshots_(context.host, context.home.devices, enabled_) {
  context.board.door_snapshot = [this](const std::string& fromAor,
                                       std::function<void(const std::string&)> ready) {
    snapshots_.DoorStationSnapshot(fromAor, std::move(ready));
  };
  context.board.warm_snapshots = [this] { snapshots_.Warm(); };
}

void SnapshotFeature::RegisterCommands() {
  context_.Request("GET_SNAPSHOT_UPLOADER_ENABLED", &snapshots_,
                   &SnapshotCommands::OnReqGetSnapshotUploaderEnabled);
  context_.Command("SET_SNAPSHOT_UPLOADER_ENABLED", &snapshots_,
                   &SnapshotCommands::OnCmdSetSnapshotUploaderEnabled);
}

void SnapshotFeature::Restore(const qv::XmlNode&, StateReader& read) {
  read.Bool("snapshot_uploader_enabled", enabled_);
}

void SnapshotFeature::Save(qv::XmlNode& state) const {
  state.AddChild("snapshot_uploader_enabled", enabled_);
}

void SnapshotFeature::Stop() {
  snapshots_.Stop();
}

}  // namespace qv_videointercom
