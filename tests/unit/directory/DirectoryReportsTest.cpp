/*
 * Unit tests check that DirectoryReports builds XML reports for a client: device, external device,
 * group, state, user and custom button lists. It reads a SipDeviceList, an ExternalDeviceList and
 * a GroupTable that the fixture owns and changes between calls. The tests alter the fakes'
 * documents or the groups before asking for a report, so each report reflects the state at the
 * time of the call. Failures come back as a "fail" node whose data holds the reason. The last two
 * tests map an external device's button press or release to an event id and name.
 */
#include "directory/DirectoryReports.h"

#include <memory>

#include <gtest/gtest.h>

#include "directory/ExButtonEvent.h"
#include "directory/SipIdentity.h"
#include "support/Fakes.h"
#include "support/LogCapture.h"

namespace qv_videointercom {
namespace {

using testing::FakeIntercomProxy;
using testing::LogCapture;

// Gathers the element names of a node's direct children in document order, so one vector
// comparison checks a report's shape.
std::vector<std::string> Names(const qv::XmlNode::Ptr& node) {
  std::vector<std::string> names;
  for (const auto& child : node->GetChildren()) names.push_back(child->GetName());
  return names;
}

// Gathers each direct child's id attribute in order, so one comparison shows which devices a list
// kept and in what order.
std::vector<std::string> Ids(const qv::XmlNode::Ptr& node) {
  std::vector<std::string> ids;
  for (const auto& child : node->GetChildren()) ids.push_back(child->GetAttribute("id"));
  return ids;
}

// A panel, the admin panel, a door station and a mobile user's mirror.
class directory_Reports : public ::testing::Test {
 protected:
  // Devices 1 to 3 are driver-backed: a panel, the admin and a door station. Two external devices
  // follow, and only the first of them gets a mirror in the device list.
  void SetUp() override {
    Driver(1, "p1");
    Driver(2, "admin");
    Driver(3, "door")->doorStation = true;
    // The mobile user is added first, so it takes the first external id (101001 in the tests). The
    // gate takes the next one (101002).
    mobile = ExternalSipDevice::NewMobileUser("Ann", "ann@example.com", kProxy);
    ASSERT_TRUE(exdevices.Add(mobile));
    ExternalDeviceFields gate;
    gate.callerId = "Gate";
    gate.sipAOR = "gate@10.9.9.9";
    gate.useCustomButton2 = true;
    gate.customButton2Label = "Open";
    // Id 0 asks the list to assign an id. Only button 2 is custom, labelled Open, which the
    // CustomButtons test reads back.
    ASSERT_TRUE(exdevices.Add(std::make_shared<ExternalSipDevice>(0, gate)));
    // Only the mobile user is mirrored into devices, so device lists hold four entries: three
    // drivers and one driverless mirror. The gate exists only in exdevices.
    ASSERT_TRUE(devices.Add(std::make_shared<SipDevice>(exdevices, mobile->Id())));
    devices.UpdateSipInfo(kProxy, "realm");
  }

  // The fake is owned by drivers, and the SipDevice gets a raw pointer to it. Because drivers is
  // declared before devices, the fakes are destroyed after the devices that point at them.
  FakeIntercomProxy* Driver(qv::ID::Device id, const std::string& user) {
    drivers.push_back(std::make_unique<FakeIntercomProxy>(id, user));
    devices.Add(std::make_shared<SipDevice>(drivers.back().get()));
    return drivers.back().get();
  }

  static constexpr const char* kProxy = "10.0.0.1";
  // Members are initialised in declaration order, so ids exists before exdevices, and reports,
  // declared last, sees every list it is built from.
  IdCounter ids{kExternalIdBase, kNoDeviceId - 1};
  ExternalDeviceList exdevices{ids};
  std::vector<std::unique_ptr<FakeIntercomProxy>> drivers;
  SipDeviceList devices;
  GroupTable groups;
  SharedExSipDevice mobile;
  DirectoryReports reports{devices, exdevices, groups, kProxy};
};

TEST_F(directory_Reports, DeviceListsLeaveOutAdminAndDriverlessDevices) {
  auto users = reports.get_device_users();
  EXPECT_EQ(users->GetName(), "devices");
  EXPECT_EQ(users->GetChildCount(), 4u);  // everyone, admin included

  // Device 3's document no longer parses, so it drops out. The admin and the driverless mirror are
  // also absent, which leaves only device 1.
  drivers[2]->deviceDocument = "<device id=";  // does not parse: left out
  auto list = reports.get_device_list_xml();
  EXPECT_EQ(list->GetName(), "device_list");
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"1"}));
  auto same = reports.get_devices();
  EXPECT_EQ(same->GetName(), "devices");
  EXPECT_EQ(same->InnerXml(), list->InnerXml());

  // The state list still has the admin and the door station, whose state document is untouched. It
  // leaves out the mirror, which has no driver to ask.
  auto states = reports.get_state_list();
  EXPECT_EQ(states->GetName(), "state_list");
  EXPECT_EQ(Ids(states), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Names(states).front(), "state");
}

// Both report names wrap the same two exdevice entries, the mobile user and the gate. Only the
// root element name differs.
TEST_F(directory_Reports, ExternalDeviceLists) {
  auto exlist = reports.get_exdevices();
  EXPECT_EQ(exlist->GetName(), "exdevices");
  EXPECT_EQ(Names(exlist), (std::vector<std::string>{"exdevice", "exdevice"}));
  auto other = reports.get_exdevice_list_xml();
  EXPECT_EQ(other->GetName(), "exdevice_list");
  EXPECT_EQ(other->InnerXml(), exlist->InnerXml());
}

// The hidden group is created so the test can show that it never appears in any listing.
TEST_F(directory_Reports, GroupListsAndTheAllGroup) {
  groups.Create("night", kProxy);
  groups.Create(kHiddenGroupName, kProxy);
  groups.AddMember("night", 3, devices);
  groups.SetRingType("night", "HUNT");

  // With false, only stored groups appear: the hidden group and the synthetic All group are both
  // absent, which leaves night alone.
  auto saved = reports.get_group_list(false);
  EXPECT_EQ(saved->GetName(), "groups");
  ASSERT_EQ(saved->GetChildCount(), 1u);
  auto night = saved->GetFirstChild();
  EXPECT_EQ(Names(night), (std::vector<std::string>{"groupId", "name", "sipAOR", "ringType", "devices"}));
  EXPECT_EQ(night->GetChildData("sipAOR"), "night@10.0.0.1");
  EXPECT_EQ(night->GetChildData("ringType"), "HUNT");
  // The member keeps the key built from the proxy domain it was copied with.
  EXPECT_EQ(night->GetChild("devices")->GetFirstChild()->GetChildData("key"), "door@10.0.0.1");

  // Here the synthetic All group comes first with id 0, RING_ALL and all four devices, admin and
  // mirror included. Night follows it.
  auto listed = reports.get_groups();
  ASSERT_EQ(listed->GetChildCount(), 2u);
  auto all = listed->GetFirstChild();
  EXPECT_EQ(all->GetChildDataNumber("groupId"), 0);
  EXPECT_EQ(all->GetChildData("name"), "All");
  EXPECT_EQ(all->GetChildData("sipAOR"), "All@10.0.0.1");
  EXPECT_EQ(all->GetChildData("ringType"), "RING_ALL");
  EXPECT_EQ(all->GetChild("devices")->GetChildCount(), 4u);
  EXPECT_EQ(listed->InnerXml().find(kHiddenGroupName), std::string::npos);

  // Ids index the listing: 0 is All and 1 is night, the first created group. An unknown id yields
  // nullptr rather than a fail node.
  EXPECT_EQ(reports.get_group(0)->OuterXml(), all->OuterXml());
  EXPECT_EQ(reports.get_group(1)->GetChildData("name"), "night");
  EXPECT_EQ(reports.get_group(99), nullptr);

  // The endpoint list nests the three section reports in a fixed order.
  auto endpoints = reports.get_endpoint_list();
  EXPECT_EQ(Names(endpoints), (std::vector<std::string>{"devices", "exdevices", "groups"}));
}

// For All, only driver-backed non-admin devices appear: 1 and 3. The admin and the mirror are
// dropped.
TEST_F(directory_Reports, GroupDeviceListsOnlyDriverBackedNonAdminMembers) {
  EXPECT_EQ(Ids(reports.get_group_device_list(0)), (std::vector<std::string>{"1", "3"}));
  groups.Create("g", kProxy);
  // Of the admin, the mirror and p1, only p1 survives, so a single device_state entry is expected.
  for (qv::ID::Device id : {2u, mobile->Id(), 1u}) groups.AddMember("g", id, devices);
  auto list = reports.get_group_device_list(1);
  EXPECT_EQ(list->GetName(), "device_list");
  EXPECT_EQ(Names(list), (std::vector<std::string>{"device_state"}));
  // An unknown group gives an empty list, not a fail node.
  EXPECT_EQ(reports.get_group_device_list(42)->GetChildCount(), 0u);
}

// The cases cover a working driver and two invalid ids (zero and negative). They also cover the
// mobile mirror 101001, which is external with no driver, and 77, which matches nothing.
TEST_F(directory_Reports, DeviceStateRequests) {
  struct Case {
    std::int64_t id;
    const char* reply;
  };
  const Case cases[] = {
      {1, ""},
      {0, "DeviceID and/or SipAOR are missing or invalid in the command message"},
      {-3, "DeviceID and/or SipAOR are missing or invalid in the command message"},
      {101001, "DeviceID and/or SipAOR reference an external device with no device proxy"},
      {77, "DeviceID and/or SipAOR reference a device proxy that can not be found"},
  };
  for (const auto& c : cases) {
    auto reply = reports.get_device_state(c.id);
    // An empty expected reply marks a success: the node is a device_state with no data. Otherwise
    // the node is fail and carries the message.
    EXPECT_EQ(reply->GetName(), *c.reply ? "fail" : "device_state") << c.id;
    EXPECT_EQ(reply->GetData(), c.reply) << c.id;
  }
  EXPECT_EQ(reports.get_device_state_by_aor("door@10.0.0.1")->GetAttribute("id"), "3");
  EXPECT_EQ(reports.get_device_state_by_aor("ann.example.com@10.0.0.1")->GetName(), "fail");
  // An unparseable state document from the driver also turns into a fail reply.
  drivers[0]->deviceStateDocument = "<<";
  EXPECT_EQ(reports.get_device_state(1)->GetName(), "fail");
}

// A known external device's info is exactly its own Document. An unknown id names the id in the
// fail message.
TEST_F(directory_Reports, ExternalDeviceInfo) {
  EXPECT_EQ(reports.get_exdevice_info(mobile->Id())->OuterXml(), mobile->Document()->OuterXml());
  auto fail = reports.get_exdevice_info(5);
  EXPECT_EQ(fail->GetName(), "fail");
  EXPECT_EQ(fail->GetData(), "Passed invalid device id of 5");
}

// Device 1 gives an empty custom_buttons element that carries only its id.
TEST_F(directory_Reports, CustomButtons) {
  EXPECT_EQ(reports.get_custom_buttons(1)->OuterXml(), "<custom_buttons id=\"1\"/>");

  // The gate's report holds a deviceId child followed by one entry per button. Button 1 is not
  // custom; button 2 is custom and labelled Open.
  auto gate = reports.get_custom_buttons(101002);
  EXPECT_EQ(gate->GetChildDataUInt("deviceId"), 101002u);
  auto buttons = gate->GetChildren();
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[1]->GetChildDataNumber("buttonId"), 1);
  EXPECT_FALSE(buttons[1]->GetChildDataBool("useCustomButton"));
  EXPECT_EQ(buttons[2]->GetChildDataNumber("buttonId"), 2);
  EXPECT_TRUE(buttons[2]->GetChildDataBool("useCustomButton"));
  EXPECT_EQ(buttons[2]->GetChildData("customButtonLabel"), "Open");

  // Clearing the admin's button document yields a fail whose message names device 2.
  drivers[1]->buttonsDocument.clear();
  EXPECT_EQ(reports.get_custom_buttons(2)->GetData(), "custom button data for device 2 is empty");
  // An unknown host id, an unknown external id and a negative id all fail.
  for (std::int64_t unknown : {77LL, 101099LL, -1LL}) {
    EXPECT_EQ(reports.get_custom_buttons(unknown)->GetName(), "fail") << unknown;
  }
}

// Users are indexed from 0 in insertion order, so 1 is the admin. Index 4 is past the four users,
// and -1 is refused.
TEST_F(directory_Reports, GetUserByIndexAndKey) {
  EXPECT_EQ(reports.get_device_user_at(1)->OuterXml(), "<key>admin@10.0.0.1</key>");
  EXPECT_EQ(reports.get_device_user_at(4)->GetName(), "fail");
  EXPECT_EQ(reports.get_device_user_at(-1)->GetName(), "fail");

  EXPECT_EQ(reports.get_device_user("p1@10.0.0.1")->GetChildDataUInt("deviceId"), 1u);
  // A mobile user asked for under another host is found at the proxy.
  EXPECT_EQ(reports.get_device_user("ann.example.com@cloud")->GetChildData("key"),
            "ann.example.com@10.0.0.1");

  struct Case {
    const char* key;
    const char* reply;
  };
  const Case cases[] = {
      {"p1@cloud", "Unable to find sip entity by key(p1@cloud) or local key(p1@10.0.0.1)"},
      {"p1", "Unable to find sip entity by key(p1)"},
      {"a@b@c", "Unable to find sip entity by key(a@b@c)"},
  };
  for (const auto& c : cases) {
    auto reply = reports.get_device_user(c.key);
    EXPECT_EQ(reply->GetName(), "fail");
    EXPECT_EQ(reply->GetData(), c.reply);
  }
}

// The All SIP group lists only p1 and the mobile mirror. The admin and the door station are left
// out.
TEST_F(directory_Reports, SipUserGroup) {
  auto all = reports.get_sip_user_group("All");
  EXPECT_EQ(all->GetName(), "SipGroup");
  EXPECT_EQ(all->GetAttribute("GroupName"), "All");
  std::vector<std::string> keys;
  for (const auto& key : all->GetChildren()) keys.push_back(key->GetData());
  EXPECT_EQ(keys, (std::vector<std::string>{"p1@10.0.0.1", "ann.example.com@10.0.0.1"}));
  EXPECT_EQ(reports.get_sip_user_group("nope")->GetName(), "fail");
}

// The table fits id = (device - 101001) * 4 + button, plus 2 more when released. For example,
// 101003 with button 2 pressed gives 2 * 4 + 2 = 10, and 101002 with button 2 released gives 4 + 2
// + 2 = 8.
TEST(directory_ExButtonEvent, FourEventsPerExternalDevice) {
  struct Case {
    std::int64_t device;
    std::int64_t button;
    bool pressed;
    qv::ID::Event id;
    const char* name;
  };
  const Case cases[] = {{101001, 1, true, 1, "ExDeviceCustomButton1Pressed"},
                        {101001, 2, false, 4, "ExDeviceCustomButton2Released"},
                        {101002, 1, false, 7, "ExDeviceCustomButton1Released"},
                        {101002, 2, false, 8, "ExDeviceCustomButton2Released"},
                        {101003, 2, true, 10, "ExDeviceCustomButton2Pressed"}};
  for (const auto& c : cases) {
    auto event = ComputeExButtonEvent(c.device, c.button, c.pressed);
    ASSERT_TRUE(event) << c.device << "/" << c.button;
    EXPECT_EQ(event->id, c.id);
    EXPECT_EQ(event->name, c.name);
  }
  // The computed event is refused for buttons outside 1 and 2, for device 101000 and host id 100,
  // and for the two ids at the top of the 32-bit range.
  const std::pair<std::int64_t, std::int64_t> rejected[] = {
      {101001, 0}, {101001, 3}, {101001, -1}, {101000, 1}, {100, 1}, {4294967295LL, 1}, {4294967294LL, 2}};
  for (const auto& [device, button] : rejected) {
    EXPECT_FALSE(ComputeExButtonEvent(device, button, true)) << device << "/" << button;
  }
}

// The checked form also requires the device to be in the list. Only 101001 exists, so an unknown
// device and an out-of-range button are each refused with one warning, two in all.
TEST(directory_ExButtonEvent, OnlyForKnownExternalDevices) {
  LogCapture log;
  IdCounter ids(kExternalIdBase, kNoDeviceId - 1);
  ExternalDeviceList exdevices(ids);
  exdevices.Add(std::make_shared<ExternalSipDevice>(0, ExternalDeviceFields{}));
  EXPECT_EQ(CheckedExButtonEvent(exdevices, 101001, 2, false)->id, 4u);
  EXPECT_FALSE(CheckedExButtonEvent(exdevices, 101002, 1, true));
  EXPECT_FALSE(CheckedExButtonEvent(exdevices, 101001, 5, true));
  EXPECT_EQ(log.Warnings().size(), 2u);
}

}  // namespace
}  // namespace qv_videointercom
