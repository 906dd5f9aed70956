// The directory through the real daemon and its control tool.

#include "kestrin/XmlNode.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;
using testing_support::ReadFile;

// Door has an empty sip_user, and device 30 lists two user emails. The tests below add mobile
// users under those emails.
constexpr const char* kWorld =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>"
    "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"admin\" "
    "sip_secret=\"s2\"/>"
    "<device id=\"21\" type=\"7\" driver=\"intercom.qvi\" name=\"Door\" sip_user=\"\" sip_secret=\"s3\" "
    "door_station=\"true\"/>"
    "<device id=\"30\" type=\"7\" driver=\"quorvane_agent_identity.qvi\"><user email=\"ann@example.com\"/>"
    "<user email=\"bob@example.com\"/></device>";

// Returns null for text that does not parse, so callers can assert on it.
qv::XmlNode::Ptr Parse(const std::string& text) {
  auto document = qv::CreateXmlDocument(text);
  return document ? document->GetRoot() : nullptr;
}

class DirectoryE2E : public IntercomdFixture {
 protected:
  // Only status 2 counts as a failure here. A refused request, which exits with 1 as CREATE_GROUP
  // does further down, can still have its output read.
  std::string Out(std::vector<std::string> args) {
    auto result = Ctl(std::move(args));
    EXPECT_NE(result.status, 2) << result.err;
    return result.out;
  }
  std::string Journal() { return Out({"journal"}); }
};

TEST_F(DirectoryE2E, StateSurvivesARestartUnchanged) {
  Start(World(kWorld));
  EXPECT_EQ(Out({"ADD_MOBILE_USER", "callerId=Ann", "email=ann@example.com"}), "<success/>\n");
  EXPECT_NE(Out({"SETUP_MOBILE_USER", "callerId=Bob", "email=bob@example.com"}).find("<mobile_user>"),
            std::string::npos);
  EXPECT_EQ(Out({"ADD_EXDEVICE", "sipAOR=gate@10.9.9.9", "callerId=Gate", "password=g"}), "<success/>\n");
  EXPECT_NE(Out({"COPY_GROUP", "groupId=0", "name=Everyone"}).find("<name>Everyone</name>"),
            std::string::npos);
  EXPECT_EQ(Out({"CREATE_GROUP", "name=Pair"}), "<success/>\n");
  EXPECT_EQ(Out({"ADD_DEVICE_TO_GROUP", "name=Pair", "deviceId=21"}), "<success/>\n");
  EXPECT_EQ(Ctl({"SET_TIMEOUT", "timeout=30"}).status, 0);
  EXPECT_EQ(Stop(), 0) << Log();
  const std::string first = ReadFile(Path("state.xml"));
  auto saved = Parse(first);
  ASSERT_TRUE(saved) << first;
  // The saved file holds three external devices (Ann, Bob and the Gate device) and two groups
  // (Everyone and Pair).
  EXPECT_EQ(saved->GetChild("exdevices")->GetChildCount(), 3u);
  EXPECT_EQ(saved->GetChild("groups")->GetChildCount(), 2u);
  EXPECT_EQ(saved->GetChild("devices")->GetChildCount(), 5u);

  Start(World(kWorld));
  // The state the restarted daemon reports must match the saved file byte for byte, and stopping
  // again must leave the file unchanged.
  EXPECT_EQ(Out({"state"}), first);
  EXPECT_EQ(Stop(), 0) << Log();
  EXPECT_EQ(ReadFile(Path("state.xml")), first);
}

TEST_F(DirectoryE2E, OldCommserverSettingsBecomeAClientState) {
  // A state file in the older format, which kept the server setting in comsrv_enabled and
  // comsrv_ipaddr.
  testing_support::WriteFile(Path("state.xml"),
                             "<intercom_agent><nextGroupId>4</nextGroupId><popup_timeout>33</popup_timeout>"
                             "<comsrv_enabled>true</comsrv_enabled><comsrv_ipaddr>10.1.2.3</comsrv_ipaddr>"
                             "</intercom_agent>\n");
  Start(World(kWorld));
  auto state = Parse(Out({"state"}));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->GetChild("commserver")->GetChildData("mode"), "Client");
  EXPECT_EQ(state->GetChild("commserver")->GetChildData("address"), "10.1.2.3");
  EXPECT_FALSE(state->ChildExists("comsrv_enabled"));
  EXPECT_FALSE(state->ChildExists("comsrv_ipaddr"));
  // The other saved values load as before.
  EXPECT_EQ(Out({"GET_TIMEOUT"}), "<timeout><value>33</value></timeout>\n");
  // The older ACL query still reports the server, now read from the client state.
  EXPECT_EQ(
      Out({"GET_ACL_ADDRS"}),
      "<acls><comServer><useServer>true</useServer><ipAddress>10.1.2.3</ipAddress></comServer></acls>\n");
  EXPECT_EQ(Stop(), 0) << Log();
  auto saved = Parse(ReadFile(Path("state.xml")));
  EXPECT_EQ(saved->GetChild("commserver")->GetChildData("mode"), "Client");
  EXPECT_FALSE(saved->ChildExists("comsrv_enabled"));
}

TEST_F(DirectoryE2E, DriversHearOfTheProxyTimeoutsAndChanges) {
  Start(World(kWorld));
  EXPECT_EQ(Ctl({"SET_TIMEOUT", "timeout=30"}).status, 0);
  EXPECT_EQ(Out({"CREATE_GROUP", "name=G"}), "<success/>\n");
  const std::string journal = Journal();
  // Every driver was given the proxy address and realm; "admin" (12) gets no timeout.
  for (const char* device : {"11", "12", "21"}) {
    const std::string prefix = std::string("<entry kind=\"driver\" device=\"") + device + "\" code=\"0\">";
    EXPECT_NE(journal.find(prefix + "proxy address "), std::string::npos) << device;
    EXPECT_NE(journal.find(prefix + "realm"), std::string::npos) << device;
    EXPECT_NE(journal.find(prefix + "notification PopupTimeoutChanged 99 30</entry>"), std::string::npos)
        << device;
    EXPECT_NE(journal.find(prefix + "notification GroupAdded 1 -1</entry>"), std::string::npos) << device;
    // Of the three devices, only 12, whose SIP user is admin, is given no popup timeout.
    EXPECT_EQ(journal.find(prefix + "popup timeout 30</entry>") != std::string::npos,
              std::string(device) != "12")
        << device;
  }
  EXPECT_EQ(Stop(), 0) << Log();
}

TEST_F(DirectoryE2E, UsersUpdatedEventRemovesAMobileUserEverywhere) {
  Start(World(kWorld));
  EXPECT_EQ(Out({"ADD_MOBILE_USER", "callerId=Ann", "email=ann@example.com"}), "<success/>\n");
  EXPECT_NE(Out({"COPY_GROUP", "groupId=0", "name=Everyone"}).find("ann.example.com"), std::string::npos);
  // The event lists only bob, so Ann, who has no mobile user yet, is removed.
  EXPECT_EQ(Ctl({"event", "users-updated", "bob@example.com"}).status, 0);
  // The event reaches the agent through its queue; the next request follows it.
  EXPECT_EQ(Out({"GET_EXDEVICES"}), "<exdevices/>\n");
  const std::string proxy = Parse(Out({"getSipProxyIP"}))->GetData();
  // The rfind with position 0 is a prefix test, so the reply must start with <fail>.
  EXPECT_EQ(Out({"getUser", "key=ann.example.com@" + proxy}).rfind("<fail>", 0), 0u);
  EXPECT_EQ(Out({"GET_GROUPS"}).find("ann.example.com"), std::string::npos);
  EXPECT_NE(Journal().find("notification ExternalDeviceRemoved"), std::string::npos);
  EXPECT_EQ(Stop(), 0) << Log();
}

// A saved directory edited while the agent waits for its address: the saved
// entries and the edits all survive a stop in the wait, the address coming
// and a restart, and nothing made in the wait takes a saved id or name.
TEST_F(DirectoryE2E, EditsWhileWaitingForTheAddressKeepTheSavedDirectory) {
  // Ann is saved with id 101001 and a password, is a member of the saved Upstairs group, and
  // nextGroupId is 2.
  testing_support::WriteFile(
      Path("state.xml"),
      "<intercom_agent><nextGroupId>2</nextGroupId><exdevices><exdevice><deviceId>101001</deviceId>"
      "<callerId>Ann</callerId><sipAOR>ann.example.com@192.168.1.20</sipAOR><password>annsecret</password>"
      "<email>ann@example.com</email><isMobileUser>true</isMobileUser></exdevice></exdevices>"
      "<groups><group><groupId>1</groupId><name>Upstairs</name><devices><device><deviceId>11</deviceId>"
      "</device><device><deviceId>101001</deviceId></device></devices></group></groups></intercom_agent>\n");
  std::string waiting = World(kWorld);
  const std::string address = "ipv4=\"192.168.1.20\"";
  waiting.replace(waiting.find(address), address.size(), "ipv4=\"0.0.0.0\"");
  // Returns Upstairs' member ids in the order listed, or an empty list if there is no such group.
  auto upstairs = [&] {
    for (const auto& group : Parse(Out({"GET_GROUPS"}))->GetChildren()) {
      if (group->GetChildData("name") != "Upstairs") continue;
      std::vector<std::string> members;
      for (const auto& device : group->GetChild("devices")->GetChildren())
        members.push_back(device->GetChildData("deviceId"));
      return members;
    }
    return std::vector<std::string>();
  };
  auto expectDirectory = [&] {
    EXPECT_EQ(upstairs(), (std::vector<std::string>{"11", "101001"}));
    std::vector<std::string> users;
    for (const auto& device : Parse(Out({"GET_EXDEVICES"}))->GetChildren())
      users.push_back(device->GetChildData("deviceId") + " " + device->GetChildData("sipAOR"));
    EXPECT_EQ(users, (std::vector<std::string>{"101001 ann.example.com@192.168.1.20",
                                               "101002 bob.example.com@192.168.1.20"}));
    EXPECT_NE(Out({"GET_GROUPS"}).find("<name>Downstairs</name>"), std::string::npos);
  };

  Start(waiting);
  // Bob is given 101002, the id after the saved 101001. Setting up Ann again returns her saved
  // password rather than a new one.
  EXPECT_NE(Out({"SETUP_MOBILE_USER", "callerId=Bob", "email=bob@example.com"}).find("<deviceId>101002<"),
            std::string::npos);
  EXPECT_NE(Out({"SETUP_MOBILE_USER", "callerId=Ann", "email=ann@example.com"}).find("<password>annsecret<"),
            std::string::npos);
  // Upstairs is a saved name, so creating it again exits with 1.
  EXPECT_EQ(Ctl({"CREATE_GROUP", "name=Upstairs"}).status, 1);
  EXPECT_EQ(Out({"CREATE_GROUP", "name=Downstairs"}), "<success/>\n");
  EXPECT_EQ(Stop(), 0) << Log();
  auto stopped = Parse(ReadFile(Path("state.xml")));
  ASSERT_TRUE(stopped);
  // A stop during the wait still saves both external devices and both groups: the saved ones and
  // the ones made while waiting.
  EXPECT_EQ(stopped->GetChild("exdevices")->GetChildCount(), 2u);
  EXPECT_EQ(stopped->GetChild("groups")->GetChildCount(), 2u);

  Start(waiting);
  // The ip-changed event supplies the address the agent was waiting for. The saved SIP addresses
  // already end in this address.
  EXPECT_EQ(Ctl({"event", "ip-changed", "192.168.1.20"}).status, 0);
  expectDirectory();
  EXPECT_EQ(Stop(), 0) << Log();

  // A normal start with the real address must load the same directory.
  Start(World(kWorld));
  expectDirectory();
  EXPECT_EQ(Stop(), 0) << Log();
}

}  // namespace
