/*
 * These tests cover the agent's lifecycle on a TestHost, which records sysman calls, timers,
 * listeners and queued commands for comparison. Construction stops FreeSWITCH. Initialisation
 * publishes the intercom interface under one exact identifier and subscribes to system events.
 * LateInitialize waits on a 30-second retry timer while the host address is a placeholder, and
 * starts services once a real address appears. OnDestroy undoes all of this, including a pending
 * retry. Further tests check that SET_STRICT queues a reload only when the value changes, and that
 * persisted settings round-trip with defaults when no state is given.
 */
#include <gtest/gtest.h>

#include "TestHost.h"
#include "eventlink/event_socket_patron.h"
#include "support/AgentView.h"

namespace {

using testing_support::TestHost;
using Strings = std::vector<std::string>;

TEST(AgentLifecycle, ConstructionStopsFreeswitch) {
  TestHost t;
  t.CreateAgent();
  // Construction alone kills and then disables FreeSWITCH, in that order.
  EXPECT_EQ(t.SysmanCalls(), (Strings{"sysman kill freeswitch", "sysman disable freeswitch"}));
}

TEST(AgentLifecycle, InitializePublishesAndSubscribes) {
  TestHost t;
  t.AddIdentity(30, {"ann@example.com"});
  auto& agent = t.CreateAgent();
  void* published = nullptr;
  ASSERT_EQ(t.host().GetInstanceManager().Find("7BC340C7-2540-47A6-A637-3D2725E5E20F", &published), 0);
  EXPECT_EQ(published, &agent.intercom_interface());
  for (auto event : {qv::KE_ITEM_REMOVED, qv::KE_ITEM_NAME_CHANGED, qv::KE_ITEM_MOVED, qv::KE_PROJECT_LOADED,
                     qv::KE_IP_ADDRESS_CHANGED}) {
    // Each of the five system events has exactly one listener, so none is registered twice.
    EXPECT_EQ(t.host().SystemListenerCount(event), 1u) << event;
  }
  EXPECT_EQ(t.host().GetVariable(TestHost::kAgentId, 1000), "False");
}

TEST(AgentLifecycle, QueryInterfaceMatchesTheExactIdentifierOnly) {
  TestHost t;
  auto& agent = t.CreateAgent();
  void* out = nullptr;
  EXPECT_EQ(agent.QueryInterface("7BC340C7-2540-47A6-A637-3D2725E5E20F", &out), 0);
  EXPECT_EQ(out, &agent.intercom_interface());
  // Only the exact uppercase form without braces matches. Braced, lowercase and empty identifiers
  // return a negative result.
  for (const char* other :
       {"{7BC340C7-2540-47A6-A637-3D2725E5E20F}", "7bc340c7-2540-47a6-a637-3d2725e5e20f", ""}) {
    // The pointer is set to a non-null value first, to prove the failing call clears it.
    out = &agent;
    EXPECT_LT(agent.QueryInterface(other, &out), 0) << other;
    EXPECT_EQ(out, nullptr) << other;
  }
}

class PlaceholderAddress : public ::testing::TestWithParam<const char*> {};

TEST_P(PlaceholderAddress, ArmsTheRetryAndWaits) {
  TestHost t(GetParam());
  auto& agent = t.CreateAgent();
  t.ClearSysmanCalls();
  t.LateInitialize();
  EXPECT_FALSE(StartedOf(agent));
  ASSERT_NE(AddressRetryTimerOf(agent), 0u);
  EXPECT_EQ(t.host().TimerIntervalMs(AddressRetryTimerOf(agent)), 30000u);
  EXPECT_TRUE(t.SysmanCalls().empty());  // FreeSWITCH stays disabled

  // Still no address 30 s later: one more wait, nothing started.
  t.Advance(std::chrono::seconds(30));
  EXPECT_FALSE(StartedOf(agent));
  // Captured after the first expiry, so the later disarm check uses the timer in force at that
  // point.
  const qv::ID::Timer retry = AddressRetryTimerOf(agent);
  EXPECT_NE(retry, 0u);

  // The address arrives; the next expiry completes the start.
  t.host().SetIpv4("192.168.1.20");
  t.Advance(std::chrono::seconds(30));
  EXPECT_TRUE(StartedOf(agent));
  EXPECT_FALSE(t.host().TimerArmed(retry));
  EXPECT_EQ(BoardOf(agent).controller_address(), "192.168.1.20");
  EXPECT_EQ(t.SysmanCalls(), (Strings{"sysman enable freeswitch"}));
}

INSTANTIATE_TEST_SUITE_P(AgentLifecycle, PlaceholderAddress, ::testing::Values("0.0.0.0", "127.0.0.1"));

// A second LateInitialize only enables FreeSWITCH again. It keeps the controller address taken the
// first time and ignores 10.9.9.9.
TEST(AgentLifecycle, SecondLateInitializeOnlyRestartsServices) {
  TestHost t;
  auto& agent = t.CreateAgent();
  t.LateInitialize();
  ASSERT_TRUE(StartedOf(agent));
  t.ClearSysmanCalls();
  t.host().SetIpv4("10.9.9.9");  // not looked at again
  agent.LateInitialize();
  EXPECT_EQ(BoardOf(agent).controller_address(), "192.168.1.20");
  EXPECT_EQ(t.SysmanCalls(), (Strings{"sysman enable freeswitch"}));
}

TEST(AgentLifecycle, OnDestroyUndoesInitialize) {
  TestHost t;
  t.AddIdentity(30, {});
  auto& agent = t.CreateAgent("");
  t.LateInitialize();
  t.ClearSysmanCalls();
  t.Destroy();
  void* published = nullptr;
  EXPECT_LT(t.host().GetInstanceManager().Find("7BC340C7-2540-47A6-A637-3D2725E5E20F", &published), 0);
  EXPECT_EQ(t.host().SystemListenerCount(qv::KE_IP_ADDRESS_CHANGED), 0u);
  EXPECT_EQ(t.SysmanCalls(), (Strings{"sysman disable freeswitch"}));
  EXPECT_EQ(AddressRetryTimerOf(agent), 0u);
}

// Destroy disarms the pending retry, so an address that arrives later, plus 60 seconds of clock,
// still starts nothing.
TEST(AgentLifecycle, OnDestroyKillsAPendingRetry) {
  TestHost t("0.0.0.0");
  auto& agent = t.CreateAgent();
  t.LateInitialize();
  qv::ID::Timer retry = AddressRetryTimerOf(agent);
  ASSERT_TRUE(t.host().TimerArmed(retry));
  t.Destroy();
  EXPECT_FALSE(t.host().TimerArmed(retry));
  t.host().SetIpv4("192.168.1.20");
  t.Advance(std::chrono::seconds(60));
  EXPECT_FALSE(StartedOf(agent));
}

// Setting the current value, false, queues nothing. Switching to true queues "reload mod_sofia"
// and then "xml_flush_cache". Repeating true leaves the count at 2.
TEST(AgentCommands, StrictSecurityQueuesReloadOnlyOnChange) {
  TestHost t;
  t.CreateAgent();
  EXPECT_EQ(t.Request("GET_STRICT")->OuterXml(),
            "<use_strict_security><value>false</value></use_strict_security>");
  t.Command("SET_STRICT", {{"use_strict_security", "false"}});
  EXPECT_TRUE(t.QueuedCommands().empty());
  t.Command("SET_STRICT", {{"use_strict_security", "true"}});
  EXPECT_EQ(t.QueuedCommands(), (Strings{"reload mod_sofia", "xml_flush_cache"}));
  t.Command("SET_STRICT", {{"use_strict_security", "true"}});
  EXPECT_EQ(t.QueuedCommands().size(), 2u);
}

TEST(AgentState, RoundTripsTheScalarSettings) {
  TestHost t;
  t.CreateAgent(
      "<intercom_agent><nextGroupId>7</nextGroupId><popup_timeout>25</popup_timeout><proxy_type>1</"
      "proxy_type>"
      "<proxy_ctlr_name>Main</proxy_ctlr_name><proxy_ctlr_devid>4</proxy_ctlr_devid>"
      "<proxy_ctlr_prxid>5</proxy_ctlr_prxid><snapshot_uploader_enabled>true</snapshot_uploader_enabled>"
      "<use_strict_security>true</use_strict_security></intercom_agent>");
  auto state = t.agent().GetPersistState(0);
  EXPECT_EQ(state->GetChildDataNumber("nextGroupId"), 7);
  EXPECT_EQ(state->GetChildDataNumber("popup_timeout"), 25);
  EXPECT_EQ(state->GetChildData("proxy_ctlr_name"), "Main");
  EXPECT_EQ(state->GetChildDataUInt("proxy_ctlr_devid"), 4u);
  EXPECT_EQ(state->GetChildDataUInt("proxy_ctlr_prxid"), 5u);
  EXPECT_TRUE(state->GetChildDataBool("snapshot_uploader_enabled"));
  EXPECT_TRUE(state->GetChildDataBool("use_strict_security"));
  // The saved state starts with a version element ahead of the settings.
  EXPECT_EQ(state->GetFirstChild()->GetName(), "version");
}

// With no saved state, the defaults apply: nextGroupId 1, popup_timeout 40, proxy_ctlr_name "NA"
// and strict security off.
TEST(AgentState, NullStateKeepsDefaults) {
  TestHost t;
  t.CreateAgent();
  auto state = t.agent().GetPersistState(0);
  EXPECT_EQ(state->GetChildDataNumber("nextGroupId"), 1);
  EXPECT_EQ(state->GetChildDataNumber("popup_timeout"), 40);
  EXPECT_EQ(state->GetChildData("proxy_ctlr_name"), "NA");
  EXPECT_FALSE(state->GetChildDataBool("use_strict_security"));
}

}  // namespace
