// The SIP domain follows the controller's address and the proxy controller.

#include <gtest/gtest.h>

#include "TestHost.h"
#include "commserver/CommserverManager.h"
#include "support/AgentView.h"

namespace {

using testing_support::TestHost;
using Strings = std::vector<std::string>;

// A home at 192.168.1.20 with two panels, a mobile user and a group.
class AddressChange : public ::testing::Test {
 protected:
  AddressChange() : t("192.168.1.20") {
    t.AddIntercom(11, "1001");
    t.AddIntercom(12, "1002");
    t.AddIdentity(30, {"ann@example.com"});
    t.CreateAgent();
    t.LateInitialize();
    t.Request("ADD_MOBILE_USER", {{"callerId", "Ann"}, {"email", "ann@example.com"}});
    t.Request("CREATE_GROUP", {{"name", "Upstairs"}});
    t.Request("ADD_DEVICE_TO_GROUP", {{"name", "Upstairs"}, {"deviceId", "11"}});
    t.ClearSysmanCalls();
    t.host().ClearJournal();
  }

  void RaiseIpChange(const std::string& address) {
    t.host().SetIpv4(address);
    t.host().RaiseSystemEvent(qv::KE_IP_ADDRESS_CHANGED, std::make_shared<qv::IpAddressChangedData>(address));
    t.Poll();
  }

  Strings Keys() {
    Strings keys;
    for (const auto& device : HomeOf(t.agent()).devices.Devices()) keys.push_back(device->Key());
    return keys;
  }

  TestHost t;
};

TEST_F(AddressChange, StartsWithTheControllersAddress) {
  EXPECT_EQ(HomeOf(t.agent()).domain, "192.168.1.20");
  EXPECT_EQ(Keys(), (Strings{"1001@192.168.1.20", "1002@192.168.1.20", "ann.example.com@192.168.1.20"}));
  EXPECT_EQ(BoardOf(t.agent()).controller_id(), "uuid-of-the-controller");
}

TEST_F(AddressChange, MovesEveryRecordAndRestartsFreeswitch) {
  std::string oldPassword = HomeOf(t.agent()).devices.FindById(11)->Password();
  RaiseIpChange("192.168.1.30");

  EXPECT_EQ(t.SysmanCalls(),
            (Strings{"sysman disable freeswitch", "sysman kill freeswitch", "sysman enable freeswitch"}));
  EXPECT_EQ(HomeOf(t.agent()).domain, "192.168.1.30");
  EXPECT_EQ(Keys(), (Strings{"1001@192.168.1.30", "1002@192.168.1.30", "ann.example.com@192.168.1.30"}));
  auto panel = HomeOf(t.agent()).devices.FindById(11);
  EXPECT_NE(panel->Password(), oldPassword);  // the digest covers the domain
  auto group = HomeOf(t.agent()).groups.FindByName("Upstairs");
  EXPECT_EQ(group->Domain(), "192.168.1.30");
  EXPECT_EQ(group->Members().front()->Key(), "1001@192.168.1.30");
  EXPECT_EQ(group->Members().front()->Password(), panel->Password());
  EXPECT_EQ(HomeOf(t.agent()).exdevices.Devices().front()->SipAor(), "ann.example.com@192.168.1.30");

  Strings told = t.Journal(qv::JournalEntry::kDriver);
  EXPECT_EQ(std::count(told.begin(), told.end(), "SET_SIP_PROXY_IP sipproxyip=192.168.1.30"), 2);
  EXPECT_EQ(t.Journal(qv::JournalEntry::kEvent), (Strings{"IntercomDeviceChanged"}));  // announced once
}

TEST_F(AddressChange, SameAddressDoesNothing) {
  RaiseIpChange("192.168.1.20");
  EXPECT_TRUE(t.SysmanCalls().empty());
  EXPECT_TRUE(t.Journal(qv::JournalEntry::kEvent).empty());
}

TEST_F(AddressChange, AnAddressThatMerelyContainsTheOldOneIsNotCorrupted) {
  // 192.168.1.2 is a prefix of 192.168.1.20: rewriting text inside keys
  // would turn 1001@192.168.1.20 into 1001@10.0.0.90.
  t.Request("setSipProxyIP", {{"address", "192.168.1.2"}});
  EXPECT_EQ(Keys(), (Strings{"1001@192.168.1.2", "1002@192.168.1.2", "ann.example.com@192.168.1.2"}));
  t.Request("setSipProxyIP", {{"address", "10.0.0.9"}});
  EXPECT_EQ(Keys(), (Strings{"1001@10.0.0.9", "1002@10.0.0.9", "ann.example.com@10.0.0.9"}));
}

TEST_F(AddressChange, PlaceholdersAndTextNeverReachARecord) {
  for (const char* address : {"127.0.0.1", "0.0.0.0", "", "not-an-address", "192.168.1.300", "::1"}) {
    EXPECT_EQ(t.Request("setSipProxyIP", {{"address", address}})->GetName(), "success") << address;
    EXPECT_EQ(HomeOf(t.agent()).domain, "192.168.1.20") << address;
  }
  RaiseIpChange("0.0.0.0");
  RaiseIpChange("127.0.0.1");
  EXPECT_EQ(BoardOf(t.agent()).controller_address(), "192.168.1.20");
  EXPECT_TRUE(t.SysmanCalls().empty());
}

TEST_F(AddressChange, ProxyServerCommands) {
  EXPECT_EQ(t.Request("GET_PROXY_SERVER")->OuterXml(),
            "<proxyServer><proxyType>1</proxyType><deviceId>1</deviceId><proxyId>1</proxyId>"
            "<deviceName>Quorvane MX-12</deviceName></proxyServer>");
  EXPECT_EQ(t.Request("getSipProxyIP")->OuterXml(), "<sipproxyip>192.168.1.20</sipproxyip>");

  // An unsupported type touches nothing, FreeSWITCH included.
  t.Command("SET_PROXY_SERVER",
            {{"proxyType", "0"}, {"deviceId", "5"}, {"proxyId", "5"}, {"deviceName", "X"}});
  EXPECT_TRUE(t.SysmanCalls().empty());
  EXPECT_EQ(t.Request("GET_PROXY_SERVER")->GetChildData("deviceName"), "Quorvane MX-12");

  // A controller whose driver cannot report an address keeps the current one.
  t.Command("SET_PROXY_SERVER",
            {{"proxyType", "1"}, {"deviceId", "77"}, {"proxyId", "78"}, {"deviceName", "Other"}});
  EXPECT_EQ(t.SysmanCalls(), (Strings{"sysman disable freeswitch", "sysman enable freeswitch"}));
  EXPECT_EQ(HomeOf(t.agent()).domain, "192.168.1.20");
  auto proxy = t.Request("GET_PROXY_SERVER");
  EXPECT_EQ(proxy->GetChildData("deviceName"), "Other");
  EXPECT_EQ(proxy->GetChildDataNumber("deviceId"), 77);
  EXPECT_EQ(proxy->GetChildDataNumber("proxyId"), 78);

  EXPECT_EQ(t.Request("applySIPProxyChanges"), nullptr);
}

TEST_F(AddressChange, SetProxyServerWithAnotherControllerMovesTheDomainAndTellsTheDrivers) {
  auto* controller = dynamic_cast<intercomd::ControllerDriver*>(t.host().GetDriver(TestHost::kControllerId));
  controller->SetAddress("192.168.1.40");
  t.Command("SET_PROXY_SERVER",
            {{"proxyType", "1"}, {"deviceId", "1"}, {"proxyId", "1"}, {"deviceName", "M"}});
  // Same controller as stored: nothing moves.
  EXPECT_EQ(HomeOf(t.agent()).domain, "192.168.1.20");
  t.Request("setSipProxyIP", {{"address", "192.168.1.21"}});
  t.host().ClearJournal();
  t.Command("SET_PROXY_SERVER",
            {{"proxyType", "1"}, {"deviceId", "1"}, {"proxyId", "1"}, {"deviceName", "M"}});
  EXPECT_EQ(HomeOf(t.agent()).domain, "192.168.1.21");
}

TEST(AddressEvents, AnAddressEventCompletesAPendingStartOnce) {
  TestHost t("0.0.0.0");
  t.AddIntercom(11, "1001");
  auto& agent = t.CreateAgent();
  t.LateInitialize();
  const qv::ID::Timer retry = AddressRetryTimerOf(agent);
  ASSERT_NE(retry, 0u);
  t.ClearSysmanCalls();
  t.host().SetIpv4("192.168.1.50");
  t.host().RaiseSystemEvent(qv::KE_IP_ADDRESS_CHANGED,
                            std::make_shared<qv::IpAddressChangedData>("192.168.1.50"));
  t.Poll();
  EXPECT_TRUE(StartedOf(agent));
  EXPECT_FALSE(t.host().TimerArmed(retry));
  EXPECT_EQ(HomeOf(agent).devices.FindById(11)->Key(), "1001@192.168.1.50");
  t.Advance(std::chrono::seconds(60));
  EXPECT_EQ(t.SysmanCalls(), (Strings{"sysman enable freeswitch"}));  // started once
}

TEST(AddressEvents, ControllerWithoutNameRetriesEverySixtySeconds) {
  TestHost t("192.168.1.20");
  t.host().SetController(0, "", "", "", "");
  auto& agent = t.CreateAgent();
  t.LateInitialize();
  EXPECT_EQ(t.Request("GET_PROXY_SERVER")->GetChildData("deviceName"), "NA");
  EXPECT_EQ(HomeOf(agent).domain, "192.168.1.20");
  // The host names the controller; the next retry takes it up.
  t.host().SetController(1, "Quorvane LX-7", "uuid-later", "", "");
  t.Advance(std::chrono::seconds(60));
  EXPECT_EQ(t.Request("GET_PROXY_SERVER")->GetChildData("deviceName"), "Quorvane LX-7");
  EXPECT_EQ(BoardOf(agent).controller_id(), "uuid-later");
}

TEST(AddressEvents, RetryDoesNotReplayTheSavedCommserverStateOverAnInitialisedManager) {
  TestHost t("192.168.1.20");
  t.host().SetController(0, "", "", "", "");
  auto& agent = t.CreateAgent(
      "<intercom_agent><commserver><mode>Client</mode><address>10.0.0.7</address><controllers/><events/>"
      "</commserver></intercom_agent>");
  t.LateInitialize();
  ASSERT_TRUE(CommserverOf(agent).IsInitialized());
  CommserverOf(agent).SetAddress("10.0.0.8");  // a change made since start-up
  t.ClearSysmanCalls();
  t.Advance(std::chrono::seconds(60));
  EXPECT_EQ(CommserverOf(agent).GetAddress(), "10.0.0.8");
  EXPECT_TRUE(t.SysmanCalls().empty());
}

TEST(AddressEvents, ItemEvents) {
  TestHost t("192.168.1.20");
  t.AddIntercom(11, "1001");
  t.AddIntercom(12, "1002");
  auto& agent = t.CreateAgent();
  t.LateInitialize();
  t.host().ClearJournal();
  t.host().RaiseSystemEvent(qv::KE_PROJECT_LOADED, std::make_shared<qv::ProjectLoadedData>());
  t.host().RaiseSystemEvent(qv::KE_ITEM_REMOVED, std::make_shared<qv::ItemRemovedData>(11, 0, 0, 0));
  t.Poll();
  EXPECT_TRUE(t.host().Journal().empty());  // fourth value 0: ignored
  t.host().RaiseSystemEvent(qv::KE_ITEM_REMOVED, std::make_shared<qv::ItemRemovedData>(11, 0, 0, 5));
  t.Poll();
  EXPECT_EQ(HomeOf(agent).devices.FindById(11), nullptr);
  Strings events = t.Journal(qv::JournalEntry::kEvent);
  EXPECT_FALSE(events.empty());
  t.host().ClearJournal();
  t.host().RaiseSystemEvent(qv::KE_ITEM_NAME_CHANGED,
                            std::make_shared<qv::ItemNameChangedData>(12, "New", 0, 3));
  t.Poll();
  Strings told = t.Journal(qv::JournalEntry::kDriver);
  EXPECT_NE(std::find(told.begin(), told.end(), "notification DeviceChanged 12 -1"), told.end());
  EXPECT_EQ(t.Journal(qv::JournalEntry::kEvent), (Strings{"IntercomDeviceChanged"}));
}

}  // namespace
