#include "cloud/SnapshotFeature.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "kestrin/CmdMessage.h"
#include "support/FeatureHost.h"

namespace qv_videointercom {
namespace {

// The snapshot feature alone, with no cloud and no door station: its switch
// is set, read, saved and restored, and a door call it has nothing for gets
// its answer at once.
class SnapshotFeatureTest : public ::testing::Test {
 protected:
  SnapshotFeatureTest() {
    feature.RegisterCommands();
    commands = t.TakeCommands();
  }
  std::string Enabled() {
    return commands.at("GET_SNAPSHOT_UPLOADER_ENABLED").request(qv::CmdMessage("GET"))->OuterXml();
  }
  void Enable(const std::string& value) {
    qv::CmdMessage message("SET");
    message.AddParam("snapshot_uploader_enabled", "STRING", value);
    commands.at("SET_SNAPSHOT_UPLOADER_ENABLED").command(message);
  }

  testing_support::FeatureHost t;
  SnapshotFeature feature{*t.context};
  std::map<std::string, AgentContext::CommandEntry> commands;
};

TEST_F(SnapshotFeatureTest, TheSwitchIsSetReadSavedAndRestored) {
  EXPECT_EQ(Enabled(), "<snapshot_uploader_enabled>false</snapshot_uploader_enabled>");
  Enable("true");
  Enable("maybe");  // not a boolean: kept
  EXPECT_EQ(Enabled(), "<snapshot_uploader_enabled>true</snapshot_uploader_enabled>");
  const auto state = testing_support::SavedState(feature);
  EXPECT_EQ(state->OuterXml(),
            "<intercom_agent><snapshot_uploader_enabled>true</snapshot_uploader_enabled></intercom_agent>");
  SnapshotFeature restored(*t.context);
  testing_support::RestoreState(restored, *state);
  EXPECT_EQ(testing_support::SavedState(restored)->OuterXml(), state->OuterXml());
  feature.Stop();
  restored.Stop();
}

TEST_F(SnapshotFeatureTest, ACallFromNoDoorStationIsAnsweredAtOnceWithoutAUrl) {
  Enable("true");
  int answers = 0;
  std::string url = "unset";
  t.context->board.door_snapshot("1001@192.0.2.1", [&](const std::string& answer) {
    ++answers;
    url = answer;
  });
  t.Poll();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(url, "");
  feature.Stop();
}

}  // namespace
}  // namespace qv_videointercom
