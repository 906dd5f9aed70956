// Call group commands on a started agent.

#include "support/AgentFixture.h"

namespace agent_testing {
namespace {

using Ids = std::vector<qv::ID::Device>;

// Each test runs against an agent started in SetUp. Members reads a group's device ids straight
// from the API, without a request. GroupNames takes the name column of the GET_GROUPS reply in
// reply order, so every name check is also an order check.
class AgentGroups : public AgentTest {
 protected:
  void SetUp() override { Start(); }
  Ids Members(int groupId) { return Api().GetGroupDeviceIds(groupId); }
  Strings GroupNames() { return Column(Request("GET_GROUPS"), "name"); }
};

// Failed creates use up no id. Upstairs gets 1 and, after three refusals, "all" gets 2 and Custom
// 3, as the CustomGroupID reply shows. Each success is announced as GroupAdded with its id
// followed by -1.
TEST_F(AgentGroups, CreateRenameDeleteKeepNamesUniqueAndIdsUnused) {
  EXPECT_EQ(RequestXml("CREATE_GROUP", {{"name", "Upstairs"}}), "<success/>");
  EXPECT_EQ(RequestXml("CREATE_GROUP", {{"name", "All"}}), "<fail/>");
  EXPECT_EQ(RequestXml("CREATE_GROUP", {{"name", "Upstairs"}}), "<fail/>");
  EXPECT_EQ(RequestXml("CREATE_GROUP"), "<fail/>");
  EXPECT_EQ(RequestXml("CREATE_GROUP", {{"name", "all"}}), "<success/>");  // names compare exactly
  EXPECT_EQ(RequestXml("CREATE_CUSTOM_GROUP", {{"name", "Custom"}}), "<CustomGroupID>3</CustomGroupID>");
  EXPECT_EQ(RequestXml("CREATE_CUSTOM_GROUP", {{"name", "Custom"}}), "<fail/>");
  EXPECT_EQ(GroupNames(), (Strings{"All", "Upstairs", "all", "Custom"}));
  EXPECT_EQ(DriverNotes(11), (Strings{"notification GroupAdded 1 -1", "notification GroupAdded 2 -1",
                                      "notification GroupAdded 3 -1"}));
  // Cleared so the next DriverNotes check sees only the notes from the renames.
  host().host().ClearJournal();

  struct Rename {
    const char* groupId;
    const char* name;
    const char* reply;
  };
  // Renaming to another group's name, Custom or All, fails, and so do the unknown id 9 and the
  // non-numeric "x". Renaming group 1 to its own current name succeeds. That rename and the one to
  // Top each yield a GroupChanged note, so two are expected.
  const Rename renames[] = {{"1", "Custom", "<fail/>"},      {"1", "All", "<fail/>"},
                            {"9", "Nine", "<fail/>"},        {"x", "Ex", "<fail/>"},
                            {"1", "Upstairs", "<success/>"}, {"1", "Top", "<success/>"}};
  for (const auto& r : renames) {
    EXPECT_EQ(RequestXml("RENAME_GROUP", {{"groupId", r.groupId}, {"name", r.name}}), r.reply) << r.name;
  }
  EXPECT_EQ(DriverNotes(11), (Strings{"notification GroupChanged 1 -1", "notification GroupChanged 1 -1"}));
  host().host().ClearJournal();

  // The second delete of 3 fails because the id is gone. The next custom group gets 4, not 3, so a
  // deleted group's id is not handed out again.
  EXPECT_EQ(RequestXml("DELETE_GROUP", {{"groupId", "3"}}), "<success/>");
  EXPECT_EQ(RequestXml("DELETE_GROUP", {{"groupId", "3"}}), "<fail/>");
  EXPECT_EQ(DriverNotes(11), (Strings{"notification GroupRemoved 3 -1"}));
  EXPECT_EQ(RequestXml("CREATE_CUSTOM_GROUP", {{"name", "Again"}}), "<CustomGroupID>4</CustomGroupID>");
  // Exactly two UI updates were recorded since the journal was last cleared.
  EXPECT_EQ(UiData(), Strings(2, "<IntercomDeviceChanged/>"));
}

// Source id 0 copies "All": the new group gets every device, including the added mobile. The reply
// is a group element carrying the new id 1 and a SIP AOR of name@proxy.
TEST_F(AgentGroups, CopyGroupFromAllFromAGroupAndFromNothing) {
  const qv::ID::Device ann = AddMobile("ann@example.com");
  auto copy = Request("COPY_GROUP", {{"groupId", "0"}, {"name", "Everyone"}});
  ASSERT_EQ(copy->GetName(), "group") << copy->OuterXml();
  EXPECT_EQ(copy->GetChildData("groupId"), "1");
  EXPECT_EQ(copy->GetChildData("sipAOR"), "Everyone@" + Proxy());
  EXPECT_EQ(Members(1), (Ids{11, 12, 13, 21, ann}));

  Request("CREATE_GROUP", {{"name", "Pair"}});
  // Pair is group 2. This fills it with 12 and 21, so its copy becomes group 3 with the same
  // members.
  Request("SET_GROUP_STATE", {{"groupId", "2"}, {"name", "Pair"}, {"xml", "<d><i>12</i><i>21</i></d>"}});
  EXPECT_EQ(Request("COPY_GROUP", {{"groupId", "2"}, {"name", "PairCopy"}})->GetChildData("groupId"), "3");
  EXPECT_EQ(Members(3), (Ids{12, 21}));

  // An unknown source, a taken name and a non-numeric id each fail and use no id: the next custom
  // group is 4, right after PairCopy's 3.
  EXPECT_EQ(RequestXml("COPY_GROUP", {{"groupId", "77"}, {"name", "Ghost"}}), "<fail/>");
  EXPECT_EQ(RequestXml("COPY_GROUP", {{"groupId", "0"}, {"name", "Pair"}}), "<fail/>");
  EXPECT_EQ(RequestXml("COPY_GROUP", {{"groupId", "zero"}, {"name", "Bad"}}), "<fail/>");
  EXPECT_EQ(GroupNames(), (Strings{"All", "Everyone", "Pair", "PairCopy"}));
  EXPECT_EQ(RequestXml("CREATE_CUSTOM_GROUP", {{"name", "Next"}}), "<CustomGroupID>4</CustomGroupID>");
}

// Members are addressed by group name, and G is group 1, so Members(1) is checked after each row.
// Re-adding 12 succeeds without a duplicate. "All" refuses both adding and removing. Only three
// rows change the list (add 12, add 11, remove 12), matching the three notes expected at the end.
TEST_F(AgentGroups, MembersAreAddedAndRemovedByGroupName) {
  Request("CREATE_GROUP", {{"name", "G"}});
  host().host().ClearJournal();
  struct Case {
    const char* command;
    const char* name;
    const char* deviceId;
    const char* reply;
    Ids members;
  };
  const Case cases[] = {
      {"ADD_DEVICE_TO_GROUP", "G", "12", "<success/>", {12}},
      {"ADD_DEVICE_TO_GROUP", "G", "12", "<success/>", {12}},  // already a member
      {"ADD_DEVICE_TO_GROUP", "G", "99999", "<fail/>", {12}},  // no such device
      {"ADD_DEVICE_TO_GROUP", "G", "", "<fail/>", {12}},
      {"ADD_DEVICE_TO_GROUP", "H", "11", "<fail/>", {12}},  // no such group
      {"ADD_DEVICE_TO_GROUP", "All", "11", "<fail/>", {12}},
      {"ADD_DEVICE_TO_GROUP", "G", "11", "<success/>", {12, 11}},
      {"DELETE_DEVICE_FROM_GROUP", "G", "12", "<success/>", {11}},
      {"DELETE_DEVICE_FROM_GROUP", "All", "11", "<fail/>", {11}},
      {"DELETE_DEVICE_FROM_GROUP", "H", "11", "<fail/>", {11}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestXml(c.command, {{"name", c.name}, {"deviceId", c.deviceId}}), c.reply)
        << c.command << " " << c.name << " " << c.deviceId;
    EXPECT_EQ(Members(1), c.members) << c.command << " " << c.name << " " << c.deviceId;
  }
  // Only real changes are announced.
  EXPECT_EQ(DriverNotes(11), Strings(3, "notification GroupChanged 1 -1"));
}

// The groupId of 40 is not used: the group is created under the next free id, 1. Device 777 is
// unknown and is left out. The second call, on id 1, replaces the members, but its name does not
// rename the group, since GroupNames still shows "New". These notes carry -1 as the group id.
TEST_F(AgentGroups, SetGroupStateCreatesUnderTheNextIdOrReplacesMembers) {
  EXPECT_EQ(RequestXml("SET_GROUP_STATE", {{"groupId", "40"},
                                           {"name", "New"},
                                           {"xml", "<ids><id>11</id><id>777</id><id>21</id></ids>"}}),
            "<success/>");
  EXPECT_EQ(Members(1), (Ids{11, 21}));
  EXPECT_EQ(Members(40), Ids{});
  EXPECT_EQ(RequestXml("SET_GROUP_STATE",
                       {{"groupId", "1"}, {"name", "ignored"}, {"xml", "<ids><id>12</id></ids>"}}),
            "<success/>");
  EXPECT_EQ(Members(1), (Ids{12}));
  EXPECT_EQ(DriverNotes(11), Strings(2, "notification GroupChanged -1 -1"));

  // A taken name, a missing or broken document: nothing changes.
  EXPECT_EQ(RequestXml("SET_GROUP_STATE", {{"groupId", "50"}, {"name", "New"}, {"xml", "<ids/>"}}),
            "<fail/>");
  // A truncated document fails and leaves group 1 and its name untouched.
  EXPECT_EQ(RequestXml("SET_GROUP_STATE", {{"groupId", "1"}, {"name", "New"}, {"xml", "<ids><id>11"}}),
            "<fail/>");
  EXPECT_EQ(RequestXml("SET_GROUP_STATE", {{"groupId", "1"}, {"name", "New"}}), "<fail/>");
  EXPECT_EQ(Members(1), (Ids{12}));
  EXPECT_EQ(GroupNames(), (Strings{"All", "New"}));
}

// Through the command, SET_GROUP_DEVICES keeps the given order (21, then 11) and announces
// GroupChanged. Calling SetGroupMembers directly replaces the members but replies with the proxy
// IP, and it records no driver note or UI update. It gives the same reply even for the unknown
// group "Nope".
TEST_F(AgentGroups, SetGroupDevicesAnnouncesWhileTheDriverSlotDoesNot) {
  Request("CREATE_GROUP", {{"name", "G"}});
  host().host().ClearJournal();
  const std::string members =
      "<devices><device><deviceId>21</deviceId></device><device><deviceId>11</deviceId></device></devices>";
  Command("SET_GROUP_DEVICES", {{"name", "G"}, {"xml", members}});
  EXPECT_EQ(Members(1), (Ids{21, 11}));
  EXPECT_EQ(DriverNotes(11), (Strings{"notification GroupChanged 1 -1"}));
  host().host().ClearJournal();

  qv::CmdMessage message("SET_GROUP_DEVICES");
  message.AddParam("name", "STRING", "G");
  message.AddParam("xml", "STRING", "<devices><device><deviceId>12</deviceId></device></devices>");
  EXPECT_EQ(Api().SetGroupMembers(message)->OuterXml(), "<SipProxyIP>" + Proxy() + "</SipProxyIP>");
  EXPECT_EQ(Members(1), (Ids{12}));
  message.AddParam("name", "STRING", "Nope");
  EXPECT_EQ(Api().SetGroupMembers(message)->GetName(), "SipProxyIP");
  EXPECT_TRUE(DriverNotes(11).empty());
  EXPECT_TRUE(UiData().empty());

  // An unterminated devices document leaves the members as they were.
  Command("SET_GROUP_DEVICES", {{"name", "G"}, {"xml", "<devices><device>"}});
  EXPECT_EQ(Members(1), (Ids{12}));
}

// G is the last group in GET_GROUPS, so its ring type is read from the final child. A new group
// starts at RING_ALL. An unrecognised spelling such as lowercase "hunt" sets RING_ALL rather than
// leaving HUNT in place.
TEST_F(AgentGroups, RingTypeIsSetByNameAndReadById) {
  Request("CREATE_GROUP", {{"name", "G"}});
  auto ringType = [&] { return Request("GET_GROUPS")->GetChildren().back()->GetChildData("ringType"); };
  EXPECT_EQ(ringType(), "RING_ALL");
  Command("SET_GROUP_RING_TYPE", {{"name", "G"}, {"ringType", "HUNT"}});
  EXPECT_EQ(ringType(), "HUNT");
  Command("SET_GROUP_RING_TYPE", {{"name", "G"}});  // no type given: unchanged
  EXPECT_EQ(ringType(), "HUNT");
  Command("SET_GROUP_RING_TYPE", {{"name", "G"}, {"ringType", "hunt"}});
  EXPECT_EQ(ringType(), "RING_ALL");
  // Registered as a command, so its reply goes nowhere; it must not fail.
  Command("GET_GROUP_RING_TYPE", {{"groupId", "1"}});
  Command("GET_GROUP_RING_TYPE", {{"groupId", "9"}});
}

// Keys are looked up by group name. For G they follow the order in which members were added (21,
// then 11). An unknown name fails.
TEST_F(AgentGroups, SipUserGroupKeys) {
  Request("CREATE_GROUP", {{"name", "G"}});
  Request("ADD_DEVICE_TO_GROUP", {{"name", "G"}, {"deviceId", "21"}});
  Request("ADD_DEVICE_TO_GROUP", {{"name", "G"}, {"deviceId", "11"}});
  // "All": no admin, no door station.
  EXPECT_EQ(
      RequestXml("getSipUserGroup", {{"groupName", "All"}}),
      "<SipGroup GroupName=\"All\"><key>" + Key("1001") + "</key><key>" + Key("1002") + "</key></SipGroup>");
  EXPECT_EQ(Texts(Request("getSipUserGroup", {{"groupName", "G"}})),
            (Strings{Key("Unidentified_Device_21"), Key("1001")}));
  EXPECT_EQ(RequestXml("getSipUserGroup", {{"groupName", "H"}}), "<fail/>");
}

}  // namespace
}  // namespace agent_testing
