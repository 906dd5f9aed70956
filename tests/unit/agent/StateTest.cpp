// The persisted state: its layout, its round trip, old states and broken
// ones.

#include "commserver/CommserverManager.h"
#include "support/AgentFixture.h"
#include "support/AgentView.h"
#include "support/LogCapture.h"

namespace agent_testing {
namespace {

using qv_videointercom::Client;
using qv_videointercom::Disabled;
using Ids = std::vector<qv::ID::Device>;

class AgentSavedState : public AgentTest {
 protected:
  std::string Saved() { return agent().GetPersistState(0)->OuterXml(); }
};

// With no saved state, the document lists exactly these thirteen children in this order, and the
// commserver section is written as Disabled with empty controllers and events.
TEST_F(AgentSavedState, DocumentHasItsThirteenChildrenInOrder) {
  Start();
  auto state = agent().GetPersistState(0);
  EXPECT_EQ(Names(state), (Strings{"version", "nextGroupId", "popup_timeout", "proxy_type", "proxy_ctlr_name",
                                   "proxy_ctlr_devid", "proxy_ctlr_prxid", "snapshot_uploader_enabled",
                                   "commserver", "devices", "exdevices", "groups", "use_strict_security"}));
  EXPECT_EQ(state->GetChild("commserver")->OuterXml(),
            "<commserver><mode>Disabled</mode><controllers/><events/></commserver>");
}

// Every section gets content here, then the saved text is restored and saved again, so any value
// that fails to round trip shows up as a plain string difference.
TEST_F(AgentSavedState, RestartRestoresAnIdenticalDocument) {
  Start();
  AddMobile("ann@example.com");
  AddMobile("bob@example.com", "Bob");
  Request("ADD_EXDEVICE", {{"sipAOR", "gate@10.9.9.9"}, {"callerId", "Gate"}, {"password", "g"}});
  Request("COPY_GROUP", {{"groupId", "0"}, {"name", "Everyone"}});
  Request("CREATE_GROUP", {{"name", "Qu0rV4nE_HIdDeN_gROup"}});
  Request("CREATE_GROUP", {{"name", "Pair"}});
  // Device 21 joins "Pair", which then rings HUNT, so membership and ring type are both part of
  // the compared document.
  Request("ADD_DEVICE_TO_GROUP", {{"name", "Pair"}, {"deviceId", "21"}});
  Command("SET_GROUP_RING_TYPE", {{"name", "Pair"}, {"ringType", "HUNT"}});
  Command("SET_TIMEOUT", {{"timeout", "25"}});
  Command("SET_STRICT", {{"use_strict_security", "true"}});
  // A mobile user first: the order survives although mirrors are made last.
  Command("SET_DEVICES",
          {{"xml", "<devices><device><deviceId>" + std::to_string(Api().GetGroupDeviceIds(0)[4]) +
                       "</deviceId></device><device><deviceId>21</deviceId></device><device><deviceId>"
                       "11</deviceId></device><device><deviceId>12</deviceId></device><device>"
                       "<deviceId>13</deviceId></device><device><deviceId>" +
                       std::to_string(Api().GetGroupDeviceIds(0)[5]) + "</deviceId></device></devices>"}});
  // Captured only after all edits, so the restart below is checked against the complete directory.
  const std::string first = Saved();
  // That group name must not appear anywhere in the saved text.
  EXPECT_EQ(first.find("Qu0rV4nE_HIdDeN_gROup"), std::string::npos);
  // Of the groups, only "Everyone" and "Pair" are listed, in creation order.
  EXPECT_EQ(Column(agent().GetPersistState(0)->GetChild("groups"), "name"), (Strings{"Everyone", "Pair"}));

  // Restarting from the captured text has to give back byte-identical output.
  Restart(first);
  EXPECT_EQ(Saved(), first);
}

// Device 55 is named in the saved group but is not present, so loading keeps 11 and 21 in their
// saved order and raises no error.
TEST_F(AgentSavedState, SavedGroupsLoseVanishedDevicesQuietly) {
  const std::string state =
      "<intercom_agent><nextGroupId>3</nextGroupId><groups>"
      "<group><groupId>2</groupId><name>G</name><ringType>HUNT</ringType><devices>"
      "<device><deviceId>11</deviceId></device><device><deviceId>55</deviceId></device>"
      "<device><deviceId>21</deviceId></device></devices></group>"
      "<group><groupId>0</groupId><name>All</name></group></groups></intercom_agent>";
  Start(state);
  EXPECT_EQ(Api().GetGroupDeviceIds(2), (Ids{11, 21}));
  // G was saved before All, yet the list answers All (id 0) before G (id 2).
  EXPECT_EQ(Column(Request("GET_GROUPS"), "name"), (Strings{"All", "G"}));
  // The saved nextGroupId of 3 is the id given to the next custom group.
  EXPECT_EQ(RequestXml("CREATE_CUSTOM_GROUP", {{"name", "H"}}), "<CustomGroupID>3</CustomGroupID>");
}

// Each case pairs legacy commserver elements with two expectations: the section saved right after
// LateInitialize while the agent still waits for an address, and the manager's mode once it
// starts.
TEST(AgentStateMigration, OldCommserverValuesMigrateIntoTheManager) {
  struct Case {
    std::string children;
    std::string savedCommserver;            // before late initialisation
    qv_videointercom::CommserverMode mode;  // after it
  };
  const Case cases[] = {
      {"<comsrv_enabled>true</comsrv_enabled><comsrv_ipaddr>10.1.2.3</comsrv_ipaddr>",
       "<commserver><mode>Client</mode><address>10.1.2.3</address><controllers/><events/></commserver>",
       Client},
      // Not enabled: the address alone makes no client.
      {"<comsrv_enabled>false</comsrv_enabled><comsrv_ipaddr>10.1.2.3</comsrv_ipaddr>",
       "<commserver><mode>Not Set</mode><controllers/><events/></commserver>", Disabled},
      // No address: nothing to keep.
      {"<comsrv_enabled>true</comsrv_enabled>",
       "<commserver><mode>Not Set</mode><controllers/><events/></commserver>", Disabled},
      {"", "<commserver><mode>Disabled</mode><controllers/><events/></commserver>", Disabled},
      {"<commserver><mode>Client</mode><address>10.7.7.7</address></commserver><comsrv_enabled>true</"
       "comsrv_enabled>"
       "<comsrv_ipaddr>10.1.2.3</comsrv_ipaddr>",
       "<commserver><mode>Client</mode><address>10.7.7.7</address></commserver>", Client},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.children);
    testing_support::TestHost t("0.0.0.0");  // waits: the saved state stays unapplied
    qv_videointercom::testing::LogCapture log;
    t.CreateAgent("<intercom_agent>" + c.children + "</intercom_agent>");
    t.LateInitialize();
    auto saved = t.agent().GetPersistState(0);
    EXPECT_EQ(saved->GetChild("commserver")->OuterXml(), c.savedCommserver);
    // The legacy elements are never written back, in any case.
    EXPECT_FALSE(saved->ChildExists("comsrv_enabled"));
    EXPECT_FALSE(saved->ChildExists("comsrv_ipaddr"));
    // The missing-address line is logged only in the case that is enabled with no address.
    EXPECT_EQ(log.Contains("Commserver address is missing."),
              c.children == "<comsrv_enabled>true</comsrv_enabled>");

    // Giving the host an address and letting 30 seconds pass is what starts the agent. Only then
    // is the migrated mode applied to the manager.
    t.host().SetIpv4("192.168.1.20");
    t.Advance(std::chrono::seconds(30));
    ASSERT_TRUE(StartedOf(t.agent()));
    EXPECT_EQ(CommserverOf(t.agent()).GetMode(), c.mode);
  }
}

// Legacy values still answer GET_ACL_ADDRS in the comServer shape, and they set the manager's
// address too.
TEST_F(AgentSavedState, LegacyValuesAreReportedAsAclAddresses) {
  Start(
      "<intercom_agent><comsrv_enabled>true</comsrv_enabled><comsrv_ipaddr>10.1.2.3</comsrv_ipaddr></"
      "intercom_agent>");
  EXPECT_EQ(RequestXml("GET_ACL_ADDRS"),
            "<acls><comServer><useServer>true</useServer><ipAddress>10.1.2.3</ipAddress></comServer></acls>");
  EXPECT_EQ(CommserverOf(agent()).GetAddress(), "10.1.2.3");
}

// The saved state has no use_strict_security, so it reads false. The popup_timeout that is present
// (30) is still applied.
TEST_F(AgentSavedState, StrictSecurityIsFalseUnlessSaved) {
  Start("<intercom_agent><popup_timeout>30</popup_timeout></intercom_agent>");
  EXPECT_EQ(RequestXml("GET_STRICT"), "<use_strict_security><value>false</value></use_strict_security>");
  EXPECT_EQ(Api().GetPopupTimeout(), 30);
}

// Saving while the agent still waits for an address must not drop the saved
// directory; what was added meanwhile is kept as well.
TEST(AgentStateWhileWaiting, SavingBeforeLateInitializationKeepsTheSavedSections) {
  testing_support::TestHost t("0.0.0.0");
  t.AddIntercom(11, "1001");
  const std::string sections =
      "<devices><device><deviceId>11</deviceId></device></devices>"
      "<exdevices><exdevice><deviceId>101004</deviceId><sipAOR>gate@10.9.9.9</sipAOR></exdevice></exdevices>"
      "<groups><group><groupId>1</groupId><name>G</name></group></groups>";
  t.CreateAgent("<intercom_agent><nextGroupId>2</nextGroupId>" + sections + "</intercom_agent>");
  t.LateInitialize();
  // This precondition matters: everything below checks saving while not started.
  ASSERT_FALSE(StartedOf(t.agent()));
  // A group made in the wait is appended after the saved G instead of replacing the saved groups.
  t.Request("CREATE_GROUP", {{"name", "Early"}});
  auto saved = t.agent().GetPersistState(0);
  EXPECT_EQ(Column(saved->GetChild("exdevices"), "deviceId"), (Strings{"101004"}));
  EXPECT_EQ(Column(saved->GetChild("groups"), "name"), (Strings{"G", "Early"}));
  EXPECT_EQ(Column(saved->GetChild("devices"), "deviceId"), (Strings{"11"}));
}

// A saved directory, edited while the agent waits for its address: nothing
// made in the wait takes a saved id, group name or user, and every change
// acknowledged survives the address coming, a stop before it, and a restart.
class AgentEditsWhileWaiting : public ::testing::Test {
 protected:
  // Ann (101001) rings in "Upstairs" with panel 11; a state of an older
  // version: no next group id, no entry for Ann's mirror in the order.
  static constexpr const char* kSaved =
      "<intercom_agent><devices><device><deviceId>11</deviceId><user>1001</user></device></devices>"
      "<exdevices><exdevice><deviceId>101001</deviceId><callerId>Ann</callerId>"
      "<sipAOR>ann.example.com@192.168.1.20</sipAOR><password>annsecret</password>"
      "<email>ann@example.com</email><isMobileUser>true</isMobileUser></exdevice></exdevices>"
      "<groups><group><groupId>1</groupId><name>Upstairs</name><devices>"
      "<device><deviceId>11</deviceId></device><device><deviceId>101001</deviceId></device>"
      "</devices></group></groups></intercom_agent>";

  testing_support::TestHost& Boot(const std::string& state, const std::string& address) {
    host_.reset();  // one host at a time
    host_ = std::make_unique<testing_support::TestHost>(address);
    host_->AddIntercom(11, "1001");
    host_->AddIdentity(30, {"ann@example.com", "bob@example.com"});
    host_->CreateAgent(state);
    host_->LateInitialize();
    return *host_;
  }
  void AddressComes() {
    host_->host().SetIpv4("192.168.1.20");
    host_->Advance(std::chrono::seconds(30));
    ASSERT_TRUE(StartedOf(host_->agent()));
  }
  // Returns the whole reply as XML text, for comparison with literals such as "<success/>" and
  // "<fail/>".
  std::string Reply(const std::string& name, const Params& params) {
    return host_->Request(name, params)->OuterXml();
  }
  // The saved directory and the edits made in the wait, all applied.
  void ExpectDirectory(qv::ID::Device bobId) {
    auto& agent = host_->agent();
    auto upstairs = HomeOf(agent).groups.FindByName("Upstairs");
    ASSERT_TRUE(upstairs);
    // Upstairs keeps exactly its saved members in saved order: panel 11, then Ann's mirror 101001.
    EXPECT_EQ(upstairs->MemberIds(), (Ids{11, 101001}));
    EXPECT_TRUE(HomeOf(agent).groups.FindByName("Downstairs"));
    // Exactly two groups remain, so none of the failed attempts on the name "Upstairs" left a
    // group behind.
    EXPECT_EQ(HomeOf(agent).groups.Size(), 2u);
    EXPECT_EQ(HomeOf(agent).exdevices.Find(101001)->Email(), "ann@example.com");
    EXPECT_EQ(HomeOf(agent).exdevices.Find(101001)->Password(), "annsecret");
    EXPECT_EQ(HomeOf(agent).exdevices.Find(bobId)->Email(), "bob@example.com");
    // Mobile users are reached at the address that came, wherever they were made.
    EXPECT_EQ(HomeOf(agent).exdevices.Find(bobId)->SipAor(), "bob.example.com@192.168.1.20");
    // Both mobile users have their SIP user here.
    EXPECT_EQ(HomeOf(agent).devices.FindByKey("ann.example.com@192.168.1.20")->Id(), 101001u);
    EXPECT_EQ(HomeOf(agent).devices.FindByKey("bob.example.com@192.168.1.20")->Id(), bobId);
  }

  // Owned here, and replaced by each Boot call.
  std::unique_ptr<testing_support::TestHost> host_;
};

TEST_F(AgentEditsWhileWaiting, NothingSavedIsTakenAndNothingAcknowledgedIsLost) {
  Boot(kSaved, "0.0.0.0");
  ASSERT_FALSE(StartedOf(host_->agent()));

  // Bob is set up while the agent waits. His id must not reuse Ann's saved 101001, so it comes out
  // greater.
  auto bob = host_->Request("SETUP_MOBILE_USER", {{"callerId", "Bob"}, {"email", "bob@example.com"}});
  const std::string bobId = bob->GetChild("exdevice")->GetChildData("deviceId");
  const qv::ID::Device bobDevice = bob->GetChild("exdevice")->GetChildDataUInt("deviceId");
  EXPECT_GT(bobDevice, 101001u);
  // Ann is saved: asking for her again answers with her, secret and all.
  EXPECT_EQ(Reply("ADD_MOBILE_USER", {{"callerId", "Ann"}, {"email", "ann@example.com"}}), "<success/>");
  auto ann = host_->Request("SETUP_MOBILE_USER", {{"callerId", "Ann"}, {"email", "ann@example.com"}});
  EXPECT_EQ(ann->GetChild("exdevice")->GetChildData("deviceId"), "101001");
  EXPECT_EQ(ann->GetChild("exdevice")->GetChildData("password"), "annsecret");
  // Her id too, even asked for.
  EXPECT_EQ(Reply("ADD_EXDEVICE", {{"deviceId", "101001"}, {"sipAOR", "gate@10.9.9.9"}}), "<success/>");
  // Ann's SIP user is hers, whoever asks.
  EXPECT_EQ(Reply("ADD_EXDEVICE", {{"sipAOR", "ann.example.com@10.9.9.9"}, {"isMobileUser", "true"}}),
            "<fail/>");
  // "Upstairs" and its id are taken.
  EXPECT_EQ(Reply("CREATE_GROUP", {{"name", "Upstairs"}}), "<fail/>");
  // kSaved has no nextGroupId, yet Downstairs gets 2, the id after the saved group 1.
  EXPECT_EQ(Reply("CREATE_CUSTOM_GROUP", {{"name", "Downstairs"}}), "<CustomGroupID>2</CustomGroupID>");
  // Renaming, copying and SET_GROUP_STATE all refuse the taken name "Upstairs", even when they
  // name an unused id such as 7.
  EXPECT_EQ(Reply("RENAME_GROUP", {{"groupId", "2"}, {"name", "Upstairs"}}), "<fail/>");
  EXPECT_EQ(Reply("COPY_GROUP", {{"groupId", "2"}, {"name", "Upstairs"}}), "<fail/>");
  EXPECT_EQ(Reply("SET_GROUP_STATE", {{"groupId", "7"}, {"name", "Upstairs"}, {"xml", "<d/>"}}), "<fail/>");

  // Stopped now: the state holds the saved directory and the edits.
  auto stopped = host_->agent().GetPersistState(0);
  // The three exdevices, in order: Ann as saved, then Bob, then the gate. The gate asked for
  // 101001 and must have been given a different id.
  const Strings exdevices = Column(stopped->GetChild("exdevices"), "deviceId");
  ASSERT_EQ(exdevices.size(), 3u);
  EXPECT_EQ(exdevices[0], "101001");
  EXPECT_EQ(exdevices[1], bobId);
  EXPECT_NE(exdevices[2], "101001");
  EXPECT_EQ(Column(stopped->GetChild("groups"), "name"), (Strings{"Upstairs", "Downstairs"}));
  // The device order holds panel 11 and Bob's mirror. Ann's mirror stays absent, as it was in the
  // saved state.
  EXPECT_EQ(Column(stopped->GetChild("devices"), "deviceId"), (Strings{"11", bobId}));
  // The saved nextGroupId is 3, one past Downstairs' id 2.
  EXPECT_EQ(stopped->GetChildDataNumber("nextGroupId"), 3);

  // The address comes: the saved directory joins the edits unchanged.
  AddressComes();
  ExpectDirectory(bobDevice);
  // The gate added with a requested id of 101001 runs under another id once started.
  EXPECT_NE(HomeOf(host_->agent()).exdevices.FindByAor("gate@10.9.9.9")->Id(), 101001u);

  // A restart from the state saved in the wait, with an address at once.
  Boot(stopped->OuterXml(), "192.168.1.20");
  // The state saved while waiting, booted with an address at once, must give the same directory as
  // the live start did.
  ExpectDirectory(bobDevice);
}

TEST_F(AgentSavedState, SavedOrderHoldsForTheDevicesItNamesAndTheRestFollow) {
  const std::string ann =
      "<exdevices><exdevice><deviceId>101001</deviceId><sipAOR>ann.example.com@192.168.1.20</sipAOR>"
      "<password>a</password><email>ann@example.com</email><isMobileUser>true</isMobileUser></exdevice>"
      "</exdevices>";
  auto order = [](const Strings& ids) {
    std::string xml = "<devices>";
    for (const auto& id : ids) xml += "<device><deviceId>" + id + "</deviceId></device>";
    return xml + "</devices>";
  };
  struct Case {
    Strings saved;
    Strings restored;
  };
  // The saved order wins for the ids it names, and missing devices are appended at the end. In the
  // first case 101001 is missing and comes last. In the second, panel 12 is missing and follows
  // 13.
  const Case cases[] = {
      // No entry for the mirror (erased, or an older state).
      {{"21", "13", "12", "11"}, {"21", "13", "12", "11", "101001"}},
      // A panel new since the state was saved.
      {{"101001", "21", "11", "13"}, {"101001", "21", "11", "13", "12"}},
  };
  for (const auto& c : cases) {
    // Each case restarts from its own state, so the orders do not carry over.
    Restart("<intercom_agent>" + order(c.saved) + ann + "</intercom_agent>");
    EXPECT_EQ(Column(Request("GET_DEVICES"), "deviceId"), c.restored);
  }
}

// Each malformed or unknown part is dropped on its own while the rest loads, and a single log line
// names the dropped top-level elements.
TEST_F(AgentSavedState, BrokenPartsAreIgnoredWithOneLineAndTheRestIsKept) {
  qv_videointercom::testing::LogCapture log;
  const std::string state =
      "<intercom_agent><nextGroupId>seven</nextGroupId><popup_timeout>12abc</popup_timeout>"
      "<proxy_ctlr_devid>-4</proxy_ctlr_devid><proxy_ctlr_name>Main</proxy_ctlr_name>"
      "<snapshot_uploader_enabled>maybe</snapshot_uploader_enabled><use_strict_security>true</"
      "use_strict_security>"
      "<surprise>1</surprise>"
      "<devices><device><deviceId>12</deviceId></device><device><deviceId>999</deviceId></device>"
      "<device><deviceId>11</deviceId></device><device><deviceId>13</deviceId></device>"
      "<device><deviceId>21</deviceId></device></devices>"
      "<exdevices><junk/><exdevice><deviceId>101001</deviceId><sipAOR>gate@10.9.9.9</sipAOR>"
      "<currentState>many</currentState><altCameraDevId>-1</altCameraDevId></exdevice></exdevices>"
      "<groups><group><groupId>x</groupId><name>Bad</name></group>"
      "<group><groupId>2</groupId><name>Good</name></group></groups></intercom_agent>";
  Start(state);
  auto saved = agent().GetPersistState(0);
  // "12abc" is rejected whole, so the timeout reads 40 instead of 12.
  EXPECT_EQ(saved->GetChildDataNumber("popup_timeout"), 40);
  // "seven" is ignored, and the value reads 3, one past the only group kept (id 2).
  EXPECT_EQ(saved->GetChildDataNumber("nextGroupId"), 3);
  // The host names the controller: its values replace the saved ones.
  EXPECT_EQ(saved->GetChildData("proxy_ctlr_devid"), "1");
  EXPECT_EQ(saved->GetChildData("proxy_ctlr_name"), "Quorvane MX-12");
  EXPECT_FALSE(saved->GetChildDataBool("snapshot_uploader_enabled"));
  EXPECT_TRUE(saved->GetChildDataBool("use_strict_security"));
  EXPECT_FALSE(saved->ChildExists("surprise"));
  // Unknown device 999 is dropped from the order, and the other ids keep their saved places.
  EXPECT_EQ(Column(saved->GetChild("devices"), "deviceId"), (Strings{"12", "11", "13", "21"}));
  // The exdevice survives its bad currentState "many", which is saved as 1. The stray junk element
  // is dropped.
  EXPECT_EQ(Column(saved->GetChild("exdevices"), "currentState"), (Strings{"1"}));
  // The group with id "x" is dropped, and only Good remains.
  EXPECT_EQ(Column(saved->GetChild("groups"), "name"), (Strings{"Good"}));
  // proxy_ctlr_name is replaced by the host's value without being listed, and the junk exdevice
  // element and bad group are not listed in this line.
  EXPECT_TRUE(
      log.Contains("Ignored malformed or unknown elements: nextGroupId popup_timeout "
                   "proxy_ctlr_devid snapshot_uploader_enabled surprise"));
}

}  // namespace
}  // namespace agent_testing
