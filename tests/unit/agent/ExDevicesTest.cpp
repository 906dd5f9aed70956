// External devices, mobile users' validation and custom buttons.

#include "support/AgentFixture.h"
#include "support/AgentView.h"
#include "support/LogCapture.h"

namespace agent_testing {
namespace {

using qv_videointercom::ComputeHa1;
using Ids = std::vector<qv::ID::Device>;

// Builds the saved-state XML for one external device. The caller id is "C" plus the id and the
// password is "pw" plus the id; isMobileUser is written as true or false.
std::string ExDevice(const std::string& id, const std::string& aor, const std::string& email, bool mobile) {
  return "<exdevice><deviceId>" + id + "</deviceId><callerId>C" + id + "</callerId><sipAOR>" + aor +
         "</sipAOR><password>pw" + id + "</password><email>" + email + "</email><isMobileUser>" +
         (mobile ? "true" : "false") + "</isMobileUser></exdevice>";
}

// Wraps devices and groups into a saved agent state whose next group id is 5.
std::string StateWith(const std::string& exdevices, const std::string& groups = "") {
  return "<intercom_agent><nextGroupId>5</nextGroupId><exdevices>" + exdevices + "</exdevices><groups>" +
         groups + "</groups></intercom_agent>";
}

class AgentExDevices : public AgentTest {
 protected:
  // The ids in group 0. In these tests that is the panels plus every external device that has a
  // mirror.
  Ids SipIds() { return Api().GetGroupDeviceIds(0); }
  // The device ids listed by GET_EXDEVICES, in listing order, so back() is the newest device.
  Strings ExIds() { return Column(Request("GET_EXDEVICES"), "deviceId"); }
};

// A mirror is made for a mobile user on any host or for a device at this proxy. A non-mobile
// device on another host gets none. Every add sends two UI notes and one notice to driver 12.
TEST_F(AgentExDevices, OnlyMobileUsersAndDevicesOfThisProxyGetAMirror) {
  Start();
  struct Case {
    std::string aor;
    const char* mobile;
    bool mirrored;
  };
  const Case cases[] = {{"gate@10.9.9.9", "false", false},
                        {"hall@" + Proxy(), "false", true},
                        {"phone@10.9.9.9", "true", true}};
  for (const auto& c : cases) {
    // The journal is cleared per case so that the UI and driver checks see only this add.
    host().host().ClearJournal();
    EXPECT_EQ(RequestXml("ADD_EXDEVICE", {{"sipAOR", c.aor}, {"isMobileUser", c.mobile}, {"password", "pw"}}),
              "<success/>");
    const std::string id = ExIds().back();
    EXPECT_EQ(Api().IsValidDevice(std::stoul(id)), c.mirrored) << c.aor;
    EXPECT_EQ(UiData(), Strings(2, "<ExternalDeviceChanged/>")) << c.aor;
    EXPECT_EQ(DriverNotes(12), (Strings{"notification ExternalDeviceAdded " + id + " -1"}));
  }
  EXPECT_EQ(ExIds().size(), 3u);
  // Adding devices ends with a FreeSWITCH XML cache flush.
  EXPECT_EQ(host().QueuedCommands().back(), "xml_flush_cache");
}

TEST_F(AgentExDevices, EditReplacesTheFieldsAndTheMirrorsCredentials) {
  Start();
  const qv::ID::Device ann = AddMobile("ann@example.com");
  const std::string id = std::to_string(ann);
  Request("CREATE_GROUP", {{"name", "G"}});
  Request("ADD_DEVICE_TO_GROUP", {{"name", "G"}, {"deviceId", id}});
  // The mirror's user is the e-mail with '@' replaced by '.', placed at this proxy.
  const std::string aor = "ann.example.com@" + Proxy();
  const std::string oldHash = Request("getUser", {{"key", aor}})->GetChildData("password");
  host().host().ClearJournal();

  EXPECT_EQ(RequestXml("EDIT_EXDEVICE", {{"deviceId", id},
                                         {"callerId", "Annie"},
                                         {"sipAOR", aor},
                                         {"password", "new"},
                                         {"email", "ann@example.com"},
                                         {"isMobileUser", "true"}}),
            "<success/>");
  // The stored password is the HA1 of user, proxy domain and new password, and the old hash must
  // differ from it.
  const std::string newHash = ComputeHa1("ann.example.com", Proxy(), "new");
  EXPECT_NE(newHash, oldHash);
  EXPECT_EQ(Request("getUser", {{"key", aor}})->GetChildData("password"), newHash);
  auto group = Request("GET_GROUPS")->GetChildren().back();
  // The group's copy of the device must carry the new hash as well, not only the directory user.
  EXPECT_EQ(group->GetChild("devices")->GetFirstChild()->GetChildData("password"), newHash);
  // The display name is "Mobile`" followed by the new caller id.
  EXPECT_EQ(Api().GetExDeviceDisplayName(ann), "Mobile`Annie");
  EXPECT_EQ(DriverNotes(11), (Strings{"notification ExternalDeviceChanged " + id + " -1"}));
  EXPECT_EQ(UiData(), (Strings{"<ExternalDeviceChanged/>"}));

  // A new address on another host: no longer a user of this proxy.
  EXPECT_EQ(RequestXml("EDIT_EXDEVICE", {{"deviceId", id}, {"sipAOR", "ann@10.9.9.9"}}), "<success/>");
  // Moving the address off this proxy and making the device non-mobile drops the mirror and
  // empties the group created above.
  EXPECT_FALSE(Api().IsValidDevice(ann));
  EXPECT_TRUE(Api().GetGroupDeviceIds(1).empty());

  const std::string before = Request("GET_EXDEVICES")->OuterXml();
  // An unknown id, a non-number and an empty id must each fail and leave the listing
  // byte-identical.
  for (const char* bad : {"101999", "x", ""}) {
    EXPECT_EQ(RequestXml("EDIT_EXDEVICE", {{"deviceId", bad}, {"callerId", "Z"}}), "<fail/>") << bad;
  }
  EXPECT_EQ(Request("GET_EXDEVICES")->OuterXml(), before);
}

TEST_F(AgentExDevices, RemoveTakesTheMirrorAndGroupCopiesAlong) {
  Start();
  const qv::ID::Device ann = AddMobile("ann@example.com");
  Request("COPY_GROUP", {{"groupId", "0"}, {"name", "Everyone"}});
  host().host().ClearJournal();
  // Removal also strips the device from the copy of group 0, which is left holding only the
  // panels. A second removal, or one without an id, fails.
  EXPECT_EQ(RequestXml("REMOVE_EXDEVICE", {{"deviceId", std::to_string(ann)}}), "<success/>");
  EXPECT_FALSE(Api().IsValidExDevice(ann));
  EXPECT_FALSE(Api().IsValidDevice(ann));
  EXPECT_EQ(Api().GetGroupDeviceIds(1), (Ids{11, 12, 13, 21}));
  EXPECT_EQ(DriverNotes(11), (Strings{"notification ExternalDeviceRemoved " + std::to_string(ann) + " -1"}));
  EXPECT_EQ(RequestXml("REMOVE_EXDEVICE", {{"deviceId", std::to_string(ann)}}), "<fail/>");
  EXPECT_EQ(RequestXml("REMOVE_EXDEVICE"), "<fail/>");
}

TEST_F(AgentExDevices, NoExternalDeviceTakesAnotherUsersKey) {
  Start();
  // Panel 11's password is recorded so the test can later prove it is untouched.
  const std::string panelPassword = HomeOf(agent()).devices.FindById(11)->Password();
  // Panel 11 is user 1001 at this proxy: a device of the same address of
  // record would authenticate as the panel with its own secret.
  EXPECT_EQ(RequestXml("ADD_EXDEVICE", {{"deviceId", "-1"}, {"sipAOR", Key("1001")}, {"password", "evil"}}),
            "<fail/>");
  // A device at another host is added so that an edit can later try to take the panel's key.
  auto gate = Request("ADD_EXDEVICE", {{"deviceId", "-1"}, {"sipAOR", "gate@10.9.9.9"}, {"password", "g"}});
  ASSERT_EQ(gate->GetName(), "success");
  const std::string gateId = Column(Request("GET_EXDEVICES"), "deviceId").back();
  EXPECT_EQ(
      RequestXml("EDIT_EXDEVICE", {{"deviceId", gateId}, {"sipAOR", Key("1001")}, {"password", "evil"}}),
      "<fail/>");
  Strings keys;
  for (const auto& device : HomeOf(agent()).devices.Devices()) keys.push_back(device->Key());
  // After both refused attempts, exactly one device holds the panel's key, and it is still panel
  // 11.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), Key("1001")), 1);
  EXPECT_EQ(HomeOf(agent()).devices.FindByKey(Key("1001"))->Id(), 11u);
  EXPECT_EQ(HomeOf(agent()).devices.FindById(11)->Password(), panelPassword);
}

TEST_F(AgentExDevices, MobileStateIsSetOnKnownDevicesOnly) {
  Start();
  const qv::ID::Device ann = AddMobile("ann@example.com");
  host().host().ClearJournal();
  // A known device with a state stores that state and tells driver 11 about the change.
  Command("SET_MOBILE_STATE", {{"deviceId", std::to_string(ann)}, {"CURRENT_STATE", "3"}});
  EXPECT_EQ(Api().GetExDeviceCurrentState(ann), 3);
  EXPECT_EQ(DriverNotes(11), (Strings{"notification ExternalDeviceChanged " + std::to_string(ann) + " -1"}));
  host().host().ClearJournal();
  // An unknown id, a missing state and a negative state are each ignored. The state stays 3 and
  // nothing is journalled.
  Command("SET_MOBILE_STATE", {{"deviceId", "101999"}, {"CURRENT_STATE", "4"}});
  Command("SET_MOBILE_STATE", {{"deviceId", std::to_string(ann)}});
  Command("SET_MOBILE_STATE", {{"deviceId", std::to_string(ann)}, {"CURRENT_STATE", "-2"}});
  EXPECT_EQ(Api().GetExDeviceCurrentState(ann), 3);
  EXPECT_TRUE(host().host().Journal().empty());
}

TEST_F(AgentExDevices, ValidationRemovesUnknownMobileUsersWithTheirMirrorsAndGroupCopies) {
  const std::string proxy = "192.168.1.20";
  // Four saved devices: two mobile users with e-mails, one mobile user without an e-mail, and a
  // non-mobile device on another host.
  const std::string saved = ExDevice("101001", "ann.example.com@" + proxy, "ann@example.com", true) +
                            ExDevice("101002", "eve.example.com@" + proxy, "eve@example.com", true) +
                            ExDevice("101003", "nomail@" + proxy, "", true) +
                            ExDevice("101004", "gate@10.9.9.9", "", false);
  const std::string group =
      "<group><groupId>4</groupId><name>Phones</name><devices><device><deviceId>101001</deviceId></device>"
      "<device><deviceId>101002</deviceId></device></devices></group>";
  Start(StateWith(saved, group));
  ASSERT_EQ(Proxy(), proxy);
  // At late initialisation: eve is unknown, the device without e-mail too.
  EXPECT_EQ(ExIds(), (Strings{"101001", "101004"}));
  EXPECT_EQ(SipIds(), (Ids{11, 12, 13, 21, 101001}));
  // Group 4 keeps only the surviving device.
  EXPECT_EQ(Api().GetGroupDeviceIds(4), (Ids{101001}));

  // Ann leaves the account.
  identity->SetUsers({"bob@example.com"});
  // Polling lets the agent act on the new user list. The device that left is removed along with
  // its mirror and its group copy, and the removal is announced.
  host().Poll();
  EXPECT_EQ(ExIds(), (Strings{"101004"}));
  EXPECT_EQ(SipIds(), (Ids{11, 12, 13, 21}));
  EXPECT_TRUE(Api().GetGroupDeviceIds(4).empty());
  const Strings notes = DriverNotes(11);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "notification ExternalDeviceRemoved 101001 -1"),
            notes.end());
  const Strings ui = UiData();
  EXPECT_NE(std::find(ui.begin(), ui.end(), "<ExternalDeviceChanged/>"), ui.end());
}

// Without an identity agent, validation logs its failure and keeps every mobile user, even the one
// without an e-mail. A later identity event changes nothing.
TEST_F(AgentExDevices, WithoutIdentityAgentEveryMobileUserStays) {
  qv_videointercom::testing::LogCapture log;
  Start(StateWith(ExDevice("101001", "eve.example.com@127.0.0.1", "eve@example.com", true) +
                  ExDevice("101002", "nomail@127.0.0.1", "", true)),
        /*withIdentity=*/false);
  EXPECT_EQ(ExIds(), (Strings{"101001", "101002"}));
  EXPECT_TRUE(Api().IsValidDevice(101002));
  EXPECT_TRUE(log.Contains("Validate Users Failed - Reason: No Identity Agent found"));
  agent().OnEventFired(kIdentity, 7);
  EXPECT_EQ(ExIds(), (Strings{"101001", "101002"}));
}

// The counter is process-wide, so the ids are checked from the first one
// handed out here (which a fresh process makes 101008).
TEST_F(AgentExDevices, NewIdsFollowTheHighestIdLoadedOrHandedOut) {
  // The highest loaded id is 101007, so the first new id is at least 101008, whatever order the
  // devices are saved in.
  Start(StateWith(ExDevice("101007", "a@10.9.9.9", "", false) + ExDevice("101003", "b@10.9.9.9", "", false)));
  auto add = [&](const std::string& requested) {
    Request("ADD_EXDEVICE", {{"deviceId", requested}, {"sipAOR", "x" + requested + "@10.9.9.9"}});
    return std::stoul(ExIds().back());
  };
  const unsigned long first = add("-1");
  EXPECT_GE(first, 101008u);
  // A requested id that is in use, below the external range or at the top of the unsigned 32-bit
  // range is replaced by the next counter value.
  EXPECT_EQ(add("101003"), first + 1);  // in use
  EXPECT_EQ(add("100500"), first + 2);  // below the external range
  EXPECT_EQ(add("4294967295"), first + 3);
  // The gap of 10 means a free requested id is kept, and the counter continues from it.
  const unsigned long free = first + 10;
  EXPECT_EQ(add(std::to_string(free)), free);  // kept, and the counter follows
  EXPECT_EQ(add("-1"), free + 1);
}

TEST_F(AgentExDevices, MalformedFieldsFailAndAddNothing) {
  Start();
  const std::string before = Request("GET_EXDEVICES")->OuterXml();
  // One bad field per case: a non-numeric id, a mobile flag that is neither true nor false, a
  // negative state, and a camera id with trailing text.
  const Params cases[] = {{{"deviceId", "abc"}, {"sipAOR", "a@10.9.9.9"}},
                          {{"sipAOR", "a@10.9.9.9"}, {"isMobileUser", "perhaps"}},
                          {{"sipAOR", "a@10.9.9.9"}, {"currentState", "-3"}},
                          {{"sipAOR", "a@10.9.9.9"}, {"altCameraDevId", "12x"}}};
  for (const auto& params : cases) {
    // The failure message names the first parameter of the case.
    EXPECT_EQ(RequestXml("ADD_EXDEVICE", params), "<fail/>") << params.front().first;
  }
  EXPECT_EQ(Request("GET_EXDEVICES")->OuterXml(), before);
}

// An e-mail or address that would reshape the FreeSWITCH user (its id,
// account code and caller id) makes no user here.
TEST_F(AgentExDevices, UsersThatAreNoPlainSipUsersAreRefused) {
  Start();
  // The e-mail contains template, pipe, comma, colon, underscore and quote characters, which could
  // change the FreeSWITCH user's id, account code or caller id.
  const std::string hostile = "mob${system(id)}|b,c:_:d\"e'@ex.com";
  const std::string devices = Request("GET_DEVICES")->OuterXml();
  const std::string exdevices = Request("GET_EXDEVICES")->OuterXml();
  for (const char* name : {"ADD_MOBILE_USER", "SETUP_MOBILE_USER"}) {
    EXPECT_EQ(RequestXml(name, {{"callerId", "Mob"}, {"email", hostile}}), "<fail/>") << name;
  }
  // An address with "${" is refused for a mobile user, and a comma in a user at this proxy is
  // refused. Neither devices nor external devices may change.
  EXPECT_EQ(RequestXml("ADD_EXDEVICE", {{"sipAOR", "x${a}@10.9.9.9"}, {"isMobileUser", "true"}}), "<fail/>");
  EXPECT_EQ(RequestXml("ADD_EXDEVICE", {{"sipAOR", "x,y@" + Proxy()}, {"password", "p"}}), "<fail/>");
  EXPECT_EQ(Request("GET_DEVICES")->OuterXml(), devices);
  EXPECT_EQ(Request("GET_EXDEVICES")->OuterXml(), exdevices);
  // A device of another controller gets no user here; the dialplan
  // neutralises its address.
  EXPECT_EQ(RequestXml("ADD_EXDEVICE", {{"sipAOR", "x,y@10.9.9.9"}}), "<success/>");
  EXPECT_EQ(RequestXml("ADD_MOBILE_USER", {{"callerId", "Ann"}, {"email", "ann+home@example.com"}}),
            "<success/>");
}

TEST_F(AgentExDevices, CustomButtonsFireHostEventsOrReachTheDriver) {
  Start(StateWith(ExDevice("101001", "a@10.9.9.9", "", false) + ExDevice("101002", "b@10.9.9.9", "", false)));
  qv_videointercom::testing::LogCapture log;
  // External devices' buttons become host events, which the test records as "code text" with the
  // button number and action in the text. Buttons on panel 21 go to its driver instead.
  Command("CUSTOM_BUTTON_RELEASED", {{"deviceId", "101002"}, {"buttonId", "2"}});
  Command("CUSTOM_BUTTON_PRESSED", {{"deviceId", "101001"}, {"buttonId", "1"}});
  // Rejected: no such button, no such device, not numbers.
  Command("CUSTOM_BUTTON_PRESSED", {{"deviceId", "101002"}, {"buttonId", "3"}});
  Command("CUSTOM_BUTTON_PRESSED", {{"deviceId", "101002"}, {"buttonId", "0"}});
  Command("CUSTOM_BUTTON_PRESSED", {{"deviceId", "101005"}, {"buttonId", "1"}});
  Command("CUSTOM_BUTTON_PRESSED", {{"deviceId", "101000"}, {"buttonId", "1"}});
  Command("CUSTOM_BUTTON_PRESSED", {{"deviceId", "abc"}, {"buttonId", "1"}});
  Command("CUSTOM_BUTTON_PRESSED", {{"deviceId", "21"}, {"buttonId", "1"}});
  Command("CUSTOM_BUTTON_RELEASED", {{"deviceId", "21"}, {"buttonId", "1"}});

  Strings events;
  // Only event entries are kept, each formatted as its code, a space and its text.
  for (const auto& entry : host().host().Journal()) {
    if (entry.kind == qv::JournalEntry::kEvent)
      events.push_back(std::to_string(entry.code) + " " + entry.text);
  }
  EXPECT_EQ(events, (Strings{"8 ExDeviceCustomButton2Released", "1 ExDeviceCustomButton1Pressed"}));
  EXPECT_TRUE(log.Contains("Rejected button 3 of exdevice 101002"));
  EXPECT_EQ(DriverNotes(21), (Strings{"custom button 1 pressed", "custom button 1 released"}));

  qv::CmdMessage buttons("GET_CUSTOM_BUTTONS");
  buttons.AddParam("deviceId", "INTEGER", "101002");
  // The reply for device 101002 holds its deviceId and its two custom buttons.
  EXPECT_EQ(Names(Api().OnReqGetCustomButtons(buttons)),
            (Strings{"deviceId", "custom_button", "custom_button"}));
  // A second deviceId parameter is added. The expected "Gate" label of device 21 shows that the
  // last one added is the one read.
  buttons.AddParam("deviceId", "INTEGER", "21");
  EXPECT_EQ(Api().OnReqGetCustomButtons(buttons)->GetChildren()[1]->GetChildData("customButtonLabel"),
            "Gate");
  buttons.AddParam("deviceId", "INTEGER", "101009");
  // An id that is not loaded gets a fail reply.
  EXPECT_EQ(Api().OnReqGetCustomButtons(buttons)->GetName(), "fail");
}

}  // namespace
}  // namespace agent_testing
