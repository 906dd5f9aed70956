/*
 * Runs the trunk's command object with no cloud configured. The fixture posts FreeSWITCH
 * gateway_state events into the host's event queue and polls them through. It then reads the
 * results back from three places: the registered host variable, the UI-data entries in the host
 * journal, and the status XML. The single test checks four things: only the trunk's own gateway
 * counts, a STARTUP event queues a profile rescan, a SHUTDOWN event reports OFFLINE, and Stop
 * resets the status to idle.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/TrunkCommands.h"
#include "support/FeatureHost.h"

namespace qv_videointercom {
namespace {

using Strings = std::vector<std::string>;

// The trunk alone, with no cloud configured: what FreeSWITCH says of the
// trunk's gateway reaches the host variable, the user interfaces and the
// status.
class TrunkFeatureTest : public ::testing::Test {
 protected:
  TrunkFeatureTest() {
    trunk.RegisterVariables();
    trunk.Initialize();
  }
  // Builds the event with the two headers the trunk reads. Polling is needed so the posted event
  // is handled before the caller looks at the results.
  void GatewayState(const std::string& gateway, const std::string& state) {
    auto event = esl::Event::Create(esl::EventType::CUSTOM, "sofia::gateway_state");
    event->AddHeader("Gateway", gateway);
    event->AddHeader("State", state);
    t.events->post(std::move(event));
    t.Poll();
  }
  // Returns only the UI-data texts journaled since the last call, then clears the journal. Each
  // check therefore sees just what the steps before it produced.
  Strings UiData() {
    Strings texts;
    for (const qv::JournalEntry& entry : t.host.Journal()) {
      if (entry.kind == qv::JournalEntry::kUiData) texts.push_back(entry.text);
    }
    t.host.ClearJournal();
    return texts;
  }
  std::string Registered() const {
    return t.host.GetVariable(testing_support::FeatureHost::kAgentDevice, kGatewayRegisteredVariable);
  }
  std::string Status() const {
    auto status = qv::CreateXmlNode("status");
    trunk.Status(*status);
    return status->OuterXml();
  }

  testing_support::FeatureHost t;
  TrunkCommands trunk{*t.context};
};

TEST_F(TrunkFeatureTest, TheGatewaysStatesReachTheHostAndAStopOfFreeswitchTakesItOffline) {
  // Drains whatever construction journaled, so the following empty check is meaningful.
  UiData();
  GatewayState("another", "REGED");  // not the trunk's
  EXPECT_TRUE(UiData().empty());
  GatewayState("if-trunk", "REGED");
  EXPECT_EQ(Registered(), "True");
  EXPECT_EQ(UiData(), Strings{"<gateway_status>REGISTERED</gateway_status>"});
  EXPECT_EQ(Status(), "<status><trunk status=\"REGISTERED\"/></status>");
  t.Deliver(esl::EventType::STARTUP);
  // A restarted FreeSWITCH gets the external profile rescanned, so the gateway registers again.
  EXPECT_EQ(t.link->queued_commands(), Strings{"sofia profile external rescan"});
  t.Deliver(esl::EventType::SHUTDOWN);
  EXPECT_EQ(UiData(), Strings{"<gateway_status>OFFLINE</gateway_status>"});
  EXPECT_EQ(Status(), "<status><trunk status=\"OFFLINE\"/></status>");
  trunk.Stop();
  EXPECT_EQ(Status(), "<status><trunk status=\"idle\"/></status>");
}

}  // namespace
}  // namespace qv_videointercom
