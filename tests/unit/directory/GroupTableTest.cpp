#include "directory/GroupTable.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/Fakes.h"
#include "support/LogCapture.h"

namespace qv_videointercom {
namespace {

using testing::FakeIntercomProxy;
using testing::LogCapture;
using Ids = std::vector<qv::ID::Device>;

class directory_GroupTable : public ::testing::Test {
 protected:
  void SetUp() override {
    Driver(1, "p1");
    Driver(2, "admin");
    Driver(3, "door")->doorStation = true;
    Driver(4, "p4")->deviceFlag = false;
    devices.UpdateSipInfo(kProxy, "realm");
  }

  FakeIntercomProxy* Driver(qv::ID::Device id, const std::string& user) {
    drivers.push_back(std::make_unique<FakeIntercomProxy>(id, user));
    devices.Add(std::make_shared<SipDevice>(drivers.back().get()));
    return drivers.back().get();
  }

  // Returns the member ids of the named group in member order, or an empty list for an unknown
  // name.
  Ids Members(const std::string& name) const {
    auto group = groups.FindByName(name);
    return group ? group->MemberIds() : Ids{};
  }

  static constexpr const char* kProxy = "10.0.0.1";
  std::vector<std::unique_ptr<FakeIntercomProxy>> drivers;
  SipDeviceList devices;
  GroupTable groups;
};

// "All" is reserved and the empty name is refused, neither using an id. "all" is allowed because
// names compare exactly, and the first group gets id 1.
TEST_F(directory_GroupTable, ReservedAndRepeatedNamesAreRefusedWithoutUsingAnId) {
  LogCapture log;
  EXPECT_FALSE(groups.Create("All", kProxy));
  EXPECT_TRUE(log.Contains("Cannot create a group named ALL"));
  EXPECT_FALSE(groups.Create("", kProxy));
  auto lower = groups.Create("all", kProxy);  // names compare exactly
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->Id(), 1);
  EXPECT_EQ(lower->Domain(), kProxy);
  EXPECT_FALSE(groups.Create("all", kProxy));
  EXPECT_TRUE(log.Contains("Group with name: all already exists"));
  EXPECT_EQ(groups.NextGroupId(), 2);
  EXPECT_EQ(groups.Size(), 1u);
}

// Id 3 is deleted yet never handed out again: the next group gets 4.
TEST_F(directory_GroupTable, DeletedIdsAreNeverHandedOutAgain) {
  for (const char* name : {"a", "b", "c"}) groups.Create(name, kProxy);
  EXPECT_TRUE(groups.Delete(3));
  EXPECT_FALSE(groups.Delete(3));
  EXPECT_EQ(groups.Create("d", kProxy)->Id(), 4);
  EXPECT_EQ(groups.Find(3), nullptr);
  EXPECT_EQ(groups.Find(4)->Name(), "d");
}

// Renaming to a group's own name succeeds. Copy and SetState refuse a taken or reserved name, and
// no refusal moves the id counter or adds a group.
TEST_F(directory_GroupTable, EveryWayOfNamingAGroupKeepsNamesUnique) {
  groups.Create("a", kProxy);
  groups.Create("b", kProxy);
  const int next = groups.NextGroupId();

  EXPECT_FALSE(groups.Rename(1, "All"));
  EXPECT_FALSE(groups.Rename(1, "b"));
  EXPECT_FALSE(groups.Rename(99, "z"));
  EXPECT_TRUE(groups.Rename(1, "a"));  // its own name
  EXPECT_FALSE(groups.Copy(0, "b", kProxy, devices));
  EXPECT_FALSE(groups.Copy(0, "All", kProxy, devices));
  EXPECT_FALSE(groups.SetState(77, "b", "<ids/>", kProxy, devices));
  EXPECT_FALSE(groups.SetState(77, "All", "<ids/>", kProxy, devices));
  EXPECT_EQ(groups.NextGroupId(), next);
  EXPECT_EQ(groups.Size(), 2u);

  EXPECT_TRUE(groups.Rename(1, "z"));
  EXPECT_EQ(groups.Find(1)->Name(), "z");
}

TEST_F(directory_GroupTable, MembersKeepTheDomainTheyWereCopiedWith) {
  groups.Create("g", kProxy);
  ASSERT_EQ(groups.AddMember("g", 1, devices), GroupTable::MemberAdd::kAdded);
  devices.UpdateSipInfo("10.0.0.2", "realm");
  const auto member = groups.FindByName("g")->Members().front();
  EXPECT_NE(member, devices.FindById(1));
  EXPECT_EQ(member->Domain(), kProxy);
  EXPECT_EQ(member->Key(), "p1@10.0.0.1");
  EXPECT_EQ(member->UserDocument()->GetChildData("key"), "p1@10.0.0.1");
  EXPECT_EQ(member->Driver(), drivers[0].get());
}

// AddMember fails for an unknown group, for All and for an unknown device. Adding a device twice
// reports kAlreadyMember. RemoveMember refuses All and unknown names.
TEST_F(directory_GroupTable, AddAndRemoveMembers) {
  groups.Create("g", kProxy);
  using R = GroupTable::MemberAdd;
  EXPECT_EQ(groups.AddMember("nope", 1, devices), R::kFailed);
  EXPECT_EQ(groups.AddMember("All", 1, devices), R::kFailed);
  EXPECT_EQ(groups.AddMember("g", 99, devices), R::kFailed);
  EXPECT_EQ(groups.AddMember("g", 1, devices), R::kAdded);
  EXPECT_EQ(groups.AddMember("g", 1, devices), R::kAlreadyMember);
  EXPECT_EQ(groups.AddMember("g", 3, devices), R::kAdded);
  EXPECT_EQ(Members("g"), (Ids{1, 3}));

  EXPECT_FALSE(groups.RemoveMember("All", 1));
  EXPECT_FALSE(groups.RemoveMember("nope", 1));
  EXPECT_TRUE(groups.RemoveMember("g", 1));
  EXPECT_EQ(Members("g"), (Ids{3}));
  groups.RemoveFromAllGroups(3);
  EXPECT_EQ(Members("g"), Ids{});
}

TEST_F(directory_GroupTable, CopyFromAllFromAGroupAndFromNothing) {
  // Copying from id 0 takes every device, admin and unflagged one included, into new group 1.
  auto all = groups.Copy(0, "everyone", kProxy, devices);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->MemberIds(), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(all->Id(), 1);

  // Adding device 1 again changes nothing and device 2 is removed. The copy then takes members 1,
  // 3 and 4 as fresh objects under its own domain.
  groups.AddMember("everyone", 1, devices);
  groups.RemoveMember("everyone", 2);
  auto copy = groups.Copy(all->Id(), "copy", "10.0.0.5", devices);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->MemberIds(), (Ids{1, 3, 4}));
  EXPECT_EQ(copy->Domain(), "10.0.0.5");
  EXPECT_NE(copy->Members().front(), all->Members().front());

  const int next = groups.NextGroupId();
  // A copy from an unknown group fails without using an id or leaving a group behind.
  EXPECT_FALSE(groups.Copy(42, "ghost", kProxy, devices));
  EXPECT_EQ(groups.NextGroupId(), next);
  EXPECT_EQ(groups.FindByName("ghost"), nullptr);
}

TEST_F(directory_GroupTable, SetMembersFromEitherDocumentForm) {
  groups.Create("g", kProxy);
  // In the devices form, the member list is replaced in document order: unknown 99 and the entry
  // without an id are skipped, which leaves 3 then 1.
  ASSERT_TRUE(
      groups.SetMembers("g",
                        "<devices><device><deviceId>3</deviceId></device><device><deviceId>99</deviceId>"
                        "</device><device/><device><deviceId>1</deviceId></device></devices>",
                        devices));
  EXPECT_EQ(Members("g"), (Ids{3, 1}));

  // For an existing id, SetState takes the ids form and keeps the group's name. It skips the
  // non-number x and the repeated 4, giving 4 then 2.
  ASSERT_TRUE(
      groups.SetState(1, "ignored", "<ids><id>4</id><id>x</id><id>2</id><id>4</id></ids>", kProxy, devices));
  EXPECT_EQ(Members("g"), (Ids{4, 2}));
  EXPECT_EQ(groups.Find(1)->Name(), "g");

  EXPECT_FALSE(groups.SetMembers("nope", "<devices/>", devices));
}

TEST_F(directory_GroupTable, MalformedMembersLeaveEverythingAsItWas) {
  LogCapture log;
  groups.Create("g", kProxy);
  groups.AddMember("g", 1, devices);
  const int next = groups.NextGroupId();
  // Each of the three calls on each of three bad inputs logs one warning, nine in all. None of
  // them changes a member, uses an id or adds a group.
  for (const char* bad : {"<devices><device>", "", "not xml"}) {
    EXPECT_FALSE(groups.SetMembers("g", bad, devices)) << bad;
    EXPECT_FALSE(groups.SetState(1, "g", bad, kProxy, devices)) << bad;
    EXPECT_FALSE(groups.SetState(50, "new", bad, kProxy, devices)) << bad;
  }
  EXPECT_EQ(Members("g"), (Ids{1}));
  EXPECT_EQ(groups.NextGroupId(), next);
  EXPECT_EQ(groups.Size(), 1u);
  EXPECT_EQ(log.Warnings().size(), 9u);
}

// An unknown id does not pick the new group's id: night gets 2, the next id, and 40 stays unused.
TEST_F(directory_GroupTable, SetStateCreatesUnderTheNextIdNotTheRequestedOne) {
  groups.Create("a", kProxy);
  ASSERT_TRUE(groups.SetState(40, "night", "<ids><id>1</id></ids>", kProxy, devices));
  auto night = groups.FindByName("night");
  ASSERT_TRUE(night);
  EXPECT_EQ(night->Id(), 2);
  EXPECT_EQ(groups.Find(40), nullptr);
  EXPECT_EQ(night->MemberIds(), (Ids{1}));
  EXPECT_EQ(groups.NextGroupId(), 3);
}

// Only 1 reads as HUNT and anything else as RING_ALL. In reverse, only the exact text "HUNT" gives
// 1.
TEST_F(directory_GroupTable, RingTypeText) {
  EXPECT_STREQ(RingTypeText(1), "HUNT");
  for (int other : {0, 2, -1}) EXPECT_STREQ(RingTypeText(other), "RING_ALL");
  EXPECT_EQ(RingTypeFromText("HUNT"), 1);
  for (const char* other : {"RING_ALL", "hunt", ""}) EXPECT_EQ(RingTypeFromText(other), 0) << other;

  groups.Create("g", kProxy);
  EXPECT_TRUE(groups.SetRingType("g", "HUNT"));
  EXPECT_EQ(groups.Find(1)->RingType(), kHunt);
  EXPECT_FALSE(groups.SetRingType("nope", "HUNT"));
}

TEST_F(directory_GroupTable, LoadSkipsAllVanishedDevicesAndBadEntries) {
  LogCapture log;
  // The saved entries include the All entry, a group missing device 55, a repeated id, a repeated
  // name, a negative id and an unknown element. Only groups 7 and 2 load, device 55 is dropped
  // from 7, and four warnings are expected.
  groups.SetNextGroupId(3);
  auto saved = qv::CreateXmlDocument(
      "<groups>"
      "<group><groupId>0</groupId><name>All</name></group>"
      "<group><groupId>7</groupId><name>late</name><ringType>HUNT</ringType><devices>"
      "<device><deviceId>1</deviceId></device><device><deviceId>55</deviceId></device>"
      "<device><deviceId>3</deviceId></device></devices></group>"
      "<group><groupId>2</groupId><name>early</name></group>"
      "<group><groupId>7</groupId><name>same id</name></group>"
      "<group><groupId>9</groupId><name>early</name></group>"
      "<group><groupId>-4</groupId><name>negative</name></group>"
      "<note/>"
      "</groups>");
  ASSERT_TRUE(saved);
  EXPECT_EQ(groups.Load(saved->GetRoot(), kProxy, devices), 2u);
  ASSERT_EQ(groups.Size(), 2u);
  EXPECT_EQ(groups.Groups()[0]->Id(), 2);  // ordered by id
  auto late = groups.Find(7);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->MemberIds(), (Ids{1, 3}));
  EXPECT_EQ(late->RingType(), kHunt);
  EXPECT_EQ(late->Domain(), kProxy);
  EXPECT_EQ(log.Warnings().size(), 4u);
  // A saved next id below a loaded group would hand its id out again.
  EXPECT_EQ(groups.Create("new", kProxy)->Id(), 8);
}

TEST_F(directory_GroupTable, ReservedNamesAndIdsAreKeptForTheSavedGroupsUntilTheyLoad) {
  // Reserving Upstairs with id 4 refuses that name to Create, Rename, Copy and SetState. It also
  // lifts the next id from 2 past 4, so Other gets 5.
  groups.SetNextGroupId(2);
  groups.Reserve({"Upstairs"}, 4);
  EXPECT_FALSE(groups.Create("Upstairs", kProxy));
  auto other = groups.Create("Other", kProxy);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Id(), 5);
  EXPECT_FALSE(groups.Rename(5, "Upstairs"));
  EXPECT_FALSE(groups.Copy(0, "Upstairs", kProxy, devices));
  EXPECT_FALSE(groups.SetState(9, "Upstairs", "<d/>", kProxy, devices));
  auto saved =
      qv::CreateXmlDocument("<groups><group><groupId>4</groupId><name>Upstairs</name></group></groups>");
  ASSERT_TRUE(saved);
  // Loading the saved group with id 4 ends the reservation, so its name can be changed and reused.
  EXPECT_EQ(groups.Load(saved->GetRoot(), kProxy, devices), 1u);
  EXPECT_EQ(groups.FindByName("Upstairs")->Id(), 4);
  // Loaded: the name is an ordinary group's again.
  EXPECT_TRUE(groups.Rename(4, "Up"));
  EXPECT_TRUE(groups.Create("Upstairs", kProxy));
}

// For All, only p1 qualifies: the admin, the door station and the unflagged device are left out.
TEST_F(directory_GroupTable, SipUserKeysAndDeviceIds) {
  auto all = groups.SipUserKeys("All", devices);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{"p1@10.0.0.1"}));  // no admin, door station or unflagged device

  groups.Create("g", kProxy);
  groups.AddMember("g", 4, devices);
  groups.AddMember("g", 2, devices);
  // For a named group, every member's key is listed in member order, admin and unflagged included.
  EXPECT_EQ(*groups.SipUserKeys("g", devices), (std::vector<std::string>{"p4@10.0.0.1", "admin@10.0.0.1"}));
  EXPECT_FALSE(groups.SipUserKeys("nope", devices));

  // DeviceIds for id 0 lists all four devices. For a group id it lists the members in order, and
  // an unknown id gives an empty list.
  EXPECT_EQ(groups.DeviceIds(0, devices), (Ids{1, 2, 3, 4}));
  EXPECT_EQ(groups.DeviceIds(1, devices), (Ids{4, 2}));
  EXPECT_EQ(groups.DeviceIds(9, devices), Ids{});
}

}  // namespace
}  // namespace qv_videointercom
