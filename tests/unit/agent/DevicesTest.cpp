// SIP devices of the agent: drivers found at late initialisation, users
// given by name, mobile users and the interface drivers call.

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/AgentFixture.h"
#include "support/AgentView.h"
#include "support/LogCapture.h"

namespace agent_testing {
namespace {

using qv_videointercom::ComputeHa1;
using qv_videointercom::IIntercomAgent;

// A full agent on the test host. Start() is assumed to leave four SIP devices, since later tests
// count four before adding anything.
class AgentDevices : public AgentTest {};

// The driver with an empty user gets the name "Unidentified_Device_21". Each password field holds
// the HA1 of user, proxy and secret, not the secret itself. Every driver is told the proxy address
// and an empty realm.
TEST_F(AgentDevices, LateInitializationGivesEveryDriverAnIdentityAndTellsItTheProxy) {
  host().AddIntercom(11, "1001");
  host().AddIntercom(13, "admin");
  host().AddIntercom(21, "");
  host().CreateAgent();
  host().LateInitialize();

  struct Row {
    const char* id;
    std::string user;
    const char* secret;
  };
  // Listed in the order GET_DEVICES returns its children, which is ascending device id here.
  const Row rows[] = {
      {"11", "1001", "secret11"}, {"13", "admin", "secret13"}, {"21", "Unidentified_Device_21", "secret21"}};
  auto devices = Request("GET_DEVICES");
  // ASSERT stops the test before the loop indexes children that may not exist.
  ASSERT_EQ(devices->GetChildCount(), 3u) << devices->OuterXml();
  auto children = devices->GetChildren();
  for (std::size_t i = 0; i < 3; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.id);
    EXPECT_EQ(children[i]->GetChildData("deviceId"), row.id);
    EXPECT_EQ(children[i]->GetChildData("user"), row.user);
    EXPECT_EQ(children[i]->GetChildData("key"), Key(row.user));
    EXPECT_EQ(children[i]->GetChildData("password"), ComputeHa1(row.user, Proxy(), row.secret));
  }
  for (qv::ID::Device id : {11u, 13u, 21u}) {
    Strings notes = DriverNotes(id);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "proxy address " + Proxy()), notes.end()) << id;
    EXPECT_NE(std::find(notes.begin(), notes.end(), "realm \"\""), notes.end()) << id;
  }
}

// A key wins over an index when both are given. Index 4 is the mobile user's mirror, so 5 is past
// the end and, like -1, fails with no text. A non-number index or no params at all gives the
// invalid-parameters text. A key under another domain is retried as the local key on the proxy,
// which finds the mobile user but not a panel. A key with two "@" is tried only as given.
TEST_F(AgentDevices, GetUserByKeyByIndexAndByLocalKey) {
  Start();
  AddMobile("ann@example.com");
  const std::string annKey = Key("ann.example.com");
  struct Case {
    Params params;
    std::string expected;  // root name, then the key or the fail text
  };
  const Case cases[] = {
      {{{"key", Key("1002")}}, "device " + Key("1002")},
      {{{"index", "0"}}, "key " + Key("1001")},
      {{{"key", Key("1002")}, {"index", "0"}}, "device " + Key("1002")},
      {{{"index", "5"}}, "fail "},  // five devices: 0 to 4
      {{{"index", "4"}}, "key " + annKey},
      {{{"index", "-1"}}, "fail "},
      {{{"index", "two"}}, "fail OnReqGetUser: Invalid parameters"},
      {{}, "fail OnReqGetUser: Invalid parameters"},
      // A mobile user is found under another domain; a panel is not.
      {{{"key", "ann.example.com@10.9.9.9"}}, "device " + annKey},
      {{{"key", "1001@10.9.9.9"}},
       "fail Unable to find sip entity by key(1001@10.9.9.9) or local key(1001@" + Proxy() + ")"},
      {{{"key", "nobody"}}, "fail Unable to find sip entity by key(nobody)"},
      {{{"key", "a@b@c"}}, "fail Unable to find sip entity by key(a@b@c)"},
  };
  for (const auto& c : cases) {
    auto reply = Request("getUser", c.params);
    // Turns each reply into one string: the root name, a space, then the device key or the fail
    // text.
    std::string got = reply->GetName() + " ";
    if (reply->GetName() == "device")
      got += reply->GetChildData("key");
    else
      got += reply->GetData();
    EXPECT_EQ(got, c.expected) << (c.params.empty() ? "no params" : c.params.front().second);
  }
}

// The second identical ADD also answers success but creates nothing more. The identity agent is
// asked once, and panel 11 hears ExternalDeviceAdded once. The SIP user is the e-mail with "@"
// turned into ".". The 15-character secret is drawn only from kMobilePasswordAlphabet. GET_DEVICES
// grows from four to five because of the mirror.
TEST_F(AgentDevices, MobileUserIsAddedOnceWithAGeneratedSecretAndAMirror) {
  Start();
  EXPECT_EQ(RequestXml("ADD_MOBILE_USER", {{"callerId", "Ann"}, {"email", "ann@example.com"}}), "<success/>");
  EXPECT_EQ(RequestXml("ADD_MOBILE_USER", {{"callerId", "Ann"}, {"email", "ann@example.com"}}), "<success/>");
  auto setup = Request("SETUP_MOBILE_USER", {{"callerId", "Ann"}, {"email", "ann@example.com"}});
  ASSERT_EQ(Names(setup), (Strings{"sipproxyip", "exdevice"})) << setup->OuterXml();
  EXPECT_EQ(setup->GetChildData("sipproxyip"), Proxy());

  auto exdevices = Request("GET_EXDEVICES");
  ASSERT_EQ(exdevices->GetChildCount(), 1u);
  auto ann = exdevices->GetFirstChild();
  // SETUP_MOBILE_USER returns the same exdevice record that GET_EXDEVICES lists.
  EXPECT_EQ(ann->OuterXml(), setup->GetChild("exdevice")->OuterXml());
  EXPECT_EQ(ann->GetChildData("sipAOR"), "ann.example.com@" + Proxy());
  EXPECT_TRUE(ann->GetChildDataBool("isMobileUser"));
  const std::string secret = ann->GetChildData("password");
  EXPECT_EQ(secret.size(), 15u);
  EXPECT_EQ(secret.find_first_not_of(qv_videointercom::kMobilePasswordAlphabet), std::string::npos);

  // The mirror: a SIP user of the same id with the generated secret.
  auto mirror = Request("getUser", {{"key", Key("ann.example.com")}});
  EXPECT_EQ(mirror->GetChildData("deviceId"), ann->GetChildData("deviceId"));
  EXPECT_EQ(mirror->GetChildData("password"), ComputeHa1("ann.example.com", Proxy(), secret));
  EXPECT_EQ(mirror->GetChildData("intercomname"), "Mobile`Ann");
  EXPECT_EQ(Request("GET_DEVICES")->GetChildCount(), 5u);

  // The identity agent was asked once, for the one user created.
  const Strings identityNotes = DriverNotes(kIdentity);
  EXPECT_EQ(std::count(identityNotes.begin(), identityNotes.end(), "user list refresh requested"), 1);
  Strings panel = DriverNotes(11);
  EXPECT_EQ(std::count(panel.begin(), panel.end(),
                       "notification ExternalDeviceAdded " + ann->GetChildData("deviceId") + " -1"),
            1);

  // No e-mail, no user.
  EXPECT_EQ(RequestXml("ADD_MOBILE_USER", {{"callerId", "X"}}), "<fail/>");
  EXPECT_EQ(RequestXml("SETUP_MOBILE_USER", {{"callerId", "X"}, {"email", ""}}), "<fail/>");
}

// addUser fails for a user with no driver and leaves the count at four. The command trace is
// logged, but a password param never appears in it, and the same holds for getUser.
TEST_F(AgentDevices, AddUserFailsAndKeepsDriverlessUsersOutAndItsTraceHidesThePassword) {
  Start();
  qv_videointercom::testing::LogCapture log;
  auto reply = Request("addUser", {{"key", "guest@x"}, {"user", "guest"}, {"password", "topsecret"}});
  EXPECT_EQ(reply->GetName(), "fail");
  EXPECT_EQ(Request("GET_DEVICES")->GetChildCount(), 4u);
  EXPECT_EQ(Request("getUser", {{"key", Key("guest")}})->GetName(), "fail");
  EXPECT_TRUE(log.Contains(" rCmd = "));
  EXPECT_FALSE(log.Contains("topsecret"));

  Request("getUser", {{"key", "x"}, {"password", "topsecret2"}});
  EXPECT_FALSE(log.Contains("topsecret2"));
}

// The journal is cleared after the group setup, so only the erase's effects are checked. Erasing
// 12 removes it from group 1 as well. The UI is told once, and the last command queued for the
// host is xml_flush_cache.
TEST_F(AgentDevices, EraseUserRemovesTheDeviceFromTheListAndItsGroups) {
  Start();
  Request("CREATE_GROUP", {{"name", "G"}});
  Request("ADD_DEVICE_TO_GROUP", {{"name", "G"}, {"deviceId", "12"}});
  host().host().ClearJournal();

  EXPECT_EQ(RequestXml("eraseUser", {{"key", Key("1002")}}), "<success/>");
  EXPECT_FALSE(Api().IsValidDevice(12));
  EXPECT_TRUE(Api().GetGroupDeviceIds(1).empty());
  EXPECT_EQ(UiData(), (Strings{"<IntercomDeviceChanged/>"}));
  EXPECT_EQ(host().QueuedCommands().back(), "xml_flush_cache");

  // A second erase of the same key, and an erase with no key, both fail.
  EXPECT_EQ(RequestXml("eraseUser", {{"key", Key("1002")}}),
            "<fail>Unable to erase sip entity " + Key("1002") + ", entity not found.</fail>");
  EXPECT_EQ(Request("eraseUser")->GetName(), "fail");
}

// Re-adding a driver that is already known keeps one record, and a null driver is ignored.
// RemoveSipDevice returns true only for the first removal. Removing 14 takes it out of its group,
// tells the remaining driver 11 and the UI, and adding it back restores its key and sends
// DeviceAdded.
TEST_F(AgentDevices, DriversAddAndRemoveTheirDevicesThroughTheInterface) {
  host().AddIntercom(11, "1001");
  auto* late = host().AddIntercom(14, "1004");
  host().CreateAgent();
  host().LateInitialize();
  IIntercomAgent& api = Api();

  // Already known: the list keeps one record.
  api.AddIntercomProxy(late);
  api.AddIntercomProxy(nullptr);
  EXPECT_EQ(api.GetGroupDeviceIds(0), (std::vector<qv::ID::Device>{11, 14}));

  Request("CREATE_GROUP", {{"name", "G"}});
  Request("ADD_DEVICE_TO_GROUP", {{"name", "G"}, {"deviceId", "14"}});
  host().host().ClearJournal();
  EXPECT_TRUE(api.RemoveSipDevice(14));
  EXPECT_FALSE(api.RemoveSipDevice(14));
  EXPECT_FALSE(api.IsValidDevice(14));
  EXPECT_TRUE(api.GetGroupDeviceIds(1).empty());
  EXPECT_EQ(DriverNotes(11), (Strings{"notification DeviceRemoved 14 -1"}));
  EXPECT_EQ(UiData(), (Strings{"<IntercomDeviceChanged/>"}));

  host().host().ClearJournal();
  api.AddIntercomProxy(late);
  EXPECT_TRUE(api.IsValidDevice(14));
  EXPECT_EQ(api.GetDeviceKey(14), Key("1004"));
  EXPECT_EQ(DriverNotes(11), (Strings{"notification DeviceAdded 14 -1"}));
}

// Unknown ids get fixed answers: an empty string for text, -1 from the id-by-key and id-by-AOR
// lookups, and null from GetDeviceProxy. The other unknown-id getters answer the numbers and flags
// checked below. A mobile user has no driver proxy and is not a valid SIP device id.
TEST_F(AgentDevices, LookupsByIdAnswerTheNoneValuesForUnknownIds) {
  Start();
  IIntercomAgent& api = Api();
  const qv::ID::Device ann = AddMobile("ann@example.com");
  const qv::ID::Device none = 424242;

  EXPECT_EQ(api.GetDeviceKey(12), Key("1002"));
  EXPECT_EQ(api.GetDeviceKey(none), "");
  EXPECT_EQ(api.GetDeviceIdByKey(Key("1002")), 12);
  EXPECT_EQ(api.GetDeviceIdByKey("nobody@x"), -1);
  EXPECT_EQ(api.GetExDeviceAor(ann), "ann.example.com@" + Proxy());
  EXPECT_EQ(api.GetExDeviceIdByAor("ann.example.com@" + Proxy()), static_cast<int>(ann));
  EXPECT_EQ(api.GetExDeviceIdByAor("nobody@x"), -1);
  EXPECT_TRUE(api.IsValidExDevice(ann));
  EXPECT_FALSE(api.IsValidExDevice(12));
  EXPECT_FALSE(api.IsValidDevice(none));
  EXPECT_NE(api.GetDeviceProxy(12), nullptr);
  EXPECT_EQ(api.GetDeviceProxy(ann), nullptr);

  EXPECT_EQ(api.GetExDeviceSipUser(ann), "ann.example.com");
  EXPECT_EQ(api.GetExDeviceEmail(ann), "ann@example.com");
  EXPECT_EQ(api.GetExDeviceDisplayName(ann), "Mobile`Ann");
  EXPECT_EQ(api.GetExDeviceFullName(ann), "Ann");
  EXPECT_EQ(api.GetExDeviceSipSecret(ann).size(), 15u);
  EXPECT_TRUE(api.GetExDeviceIsMobileUser(ann));

  EXPECT_EQ(api.GetExDeviceSipUser(none), "");
  EXPECT_EQ(api.GetExDeviceSipSecret(none), "");
  EXPECT_EQ(api.GetExDeviceEmail(none), "");
  EXPECT_EQ(api.GetExDeviceDisplayName(none), "");
  EXPECT_EQ(api.GetExDeviceFullName(none), "");
  EXPECT_EQ(api.GetExDeviceRoom(none), "");
  EXPECT_EQ(api.GetExDeviceCurrentState(none), 1);
  EXPECT_FALSE(api.GetExDeviceIsDoorStation(none));
  EXPECT_TRUE(api.GetExDeviceIsMobileUser(none));
  EXPECT_EQ(api.GetExDeviceFlag(none), 1);
  EXPECT_EQ(api.GetExDeviceFurtherValue1(none), 0);
  EXPECT_EQ(api.GetExDeviceFurtherValue2(none), 0);
  EXPECT_EQ(api.GetExDeviceFurtherValue3(none), 5);
  EXPECT_FALSE(api.GetExDeviceUseAltCamera(none));
  EXPECT_EQ(api.GetExDeviceAltCameraName(none), "");
  EXPECT_EQ(api.GetExDeviceAltCameraDevId(none), 0u);
  EXPECT_EQ(api.GetExDeviceAltCameraProxyId(none), 0u);
  EXPECT_EQ(api.GetPopupTimeout(), 40);
  EXPECT_EQ(api.GetProxyServerAddress(), Proxy());
  api.Unused("a", "b");
}

// Drivers 13 and 21 do not count, and neither does 22, which differs from 11 only in its values
// attribute. A mirror has no driver and does not count either. Only adding driver 11 makes
// HasIndoorPanel true.
TEST_F(AgentDevices, IndoorPanelIsADriverThatIsNoDoorStationAndNotAdmin) {
  host().AddIntercom(13, "admin", "values=\"0 0 1\"");
  host().AddIntercom(21, "door", "door_station=\"true\" values=\"0 0 1\"");
  host().AddIntercom(22, "tablet", "values=\"0 0 2\"");
  host().CreateAgent();
  host().LateInitialize();
  EXPECT_FALSE(Api().HasIndoorPanel());
  AddMobile("ann@example.com");  // a mirror has no driver
  EXPECT_FALSE(Api().HasIndoorPanel());
  Api().AddIntercomProxy(host().AddIntercom(11, "panel", "values=\"0 0 1\""));
  EXPECT_TRUE(Api().HasIndoorPanel());
}

// Drivers call from their own queues while the agent's queue serves
// commands; every call must hop onto the agent's queue (TSan checks).
TEST_F(AgentDevices, InterfaceCallsFromOtherThreadsHopOntoTheAgentQueue) {
  Start();
  qv::WorkQueue& queue = host().host().GetQueue(testing_support::TestHost::kAgentId);
  queue.Context().restart();  // polling by hand left it stopped
  queue.StartThread("agent");
  std::atomic<bool> stop{false};
  IIntercomAgent& api = Api();
  // Two reader threads call interface methods and take the persisted state while the agent's queue
  // thread dispatches commands.
  auto reader = [&] {
    while (!stop) {
      api.GetDeviceKey(12);
      api.GetExDeviceSipUser(101001);
      api.HasIndoorPanel();
      api.OnReqGetGroups(qv::CmdMessage("GET_GROUPS"));
      agent().GetPersistState(0);
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  // Each AOR and group name is distinct, so the 20 adds of each kind give 20 records, not fewer.
  for (int i = 0; i < 20; ++i) {
    qv::CmdMessage add("ADD_EXDEVICE");
    add.AddParam("sipAOR", "STRING", "dev" + std::to_string(i) + "@" + Proxy());
    qv::CmdMessage group("CREATE_GROUP");
    group.AddParam("name", "STRING", "G" + std::to_string(i));
    queue.Call([&] {
      agent().DispatchUICmd(add);
      agent().DispatchUICmd(group);
    });
  }
  // The readers are joined and the queue stopped before the home's sizes are read.
  stop = true;
  first.join();
  second.join();
  queue.Stop();
  EXPECT_EQ(HomeOf(agent()).exdevices.Size(), 20u);
  EXPECT_EQ(HomeOf(agent()).groups.Size(), 20u);
}

}  // namespace
}  // namespace agent_testing
