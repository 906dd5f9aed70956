/*
 * Checks FreeswitchFeature over a FeatureHost whose home holds two SIP panels. It covers the
 * sysman commands that construction, Start, Stop and Release issue. It also covers how ESL startup
 * and shutdown events reach each panel's proxy and the board. Last, it checks the status XML
 * written when no event link is attached. Each test builds the feature itself, so the commands
 * issued during construction are observed.
 */
#include "freeswitch/FreeswitchFeature.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Fakes.h"
#include "support/FeatureHost.h"

namespace qv_videointercom {
namespace {

using Strings = std::vector<std::string>;

// Two panels of the home, and what the board is told.
class FreeswitchFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* panel : {&first, &second}) t.context->home.devices.Add(std::make_shared<SipDevice>(panel));
    // Counts devices_changed calls, so a test can see how often the board was told.
    t.context->board.devices_changed = [this] { ++changes; };
  }
  std::string Status() {
    auto status = qv::CreateXmlNode("status");
    feature->Status(*status);
    return status->OuterXml();
  }

  testing_support::FeatureHost t;
  testing::FakeIntercomProxy first{11, "1001", "pw"};
  testing::FakeIntercomProxy second{12, "1002", "pw"};
  int changes = 0;
  std::unique_ptr<FreeswitchFeature> feature;
};

TEST_F(FreeswitchFeatureTest, FreeswitchIsKeptDownUntilStartedAndDisabledAtTheEnd) {
  feature = std::make_unique<FreeswitchFeature>(*t.context);
  EXPECT_EQ(t.SystemCalls(), (Strings{"sysman kill freeswitch", "sysman disable freeswitch"}));
  feature->Start();
  // Each SystemCalls read returns only the commands issued since the previous read. The empty
  // result after Stop shows it issues none.
  EXPECT_EQ(t.SystemCalls(), Strings{"sysman enable freeswitch"});
  feature->Stop();
  EXPECT_TRUE(t.SystemCalls().empty());
  feature->Release();
  EXPECT_EQ(t.SystemCalls(), Strings{"sysman disable freeswitch"});
}

TEST_F(FreeswitchFeatureTest, TheDriversHearOfEachChangeOnceAndAStopChangesTheEndpoints) {
  feature = std::make_unique<FreeswitchFeature>(*t.context);
  struct Step {
    esl::EventType event;
    bool told;
    bool running;
    int changes;
  };
  // A repeated STARTUP tells nobody. SHUTDOWN tells both panels and raises changes to 1, while
  // STARTUP leaves it at 0. A second SHUTDOWN changes nothing.
  const Step steps[] = {
      {esl::EventType::STARTUP, true, true, 0},
      {esl::EventType::STARTUP, false, true, 0},  // the same news
      {esl::EventType::SHUTDOWN, true, false, 1},
      {esl::EventType::SHUTDOWN, false, false, 1},  // a failed reconnect
  };
  for (const Step& step : steps) {
    // Cleared at each step, so has_value shows whether this step told the panel.
    first.freeswitchRunning.reset();
    t.Deliver(step.event);
    EXPECT_EQ(first.freeswitchRunning.has_value(), step.told);
    if (step.told) {
      EXPECT_EQ(*first.freeswitchRunning, step.running);
      EXPECT_EQ(second.freeswitchRunning, first.freeswitchRunning);
    }
    EXPECT_EQ(changes, step.changes);
  }
}

TEST_F(FreeswitchFeatureTest, StatusWithoutALinkSaysFreeswitchIsUnknown) {
  feature = std::make_unique<FreeswitchFeature>(*t.context);
  t.Deliver(esl::EventType::STARTUP);  // heard, but no link is attached
  // The STARTUP was heard, yet with no link the state reads unknown and running reads false.
  EXPECT_EQ(Status(),
            "<status><event_link attached=\"false\" reconnects=\"0\"/>"
            "<freeswitch running=\"false\" state=\"unknown\"/><calls channels=\"0\"/></status>");
}

}  // namespace
}  // namespace qv_videointercom
