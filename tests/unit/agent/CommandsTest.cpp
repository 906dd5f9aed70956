// The command table and the agent's own commands.

#include <algorithm>

#include "support/AgentFixture.h"
#include "support/CommandTable.h"
#include "support/LogCapture.h"

namespace agent_testing {
namespace {

class AgentCommandTable : public AgentTest {};

using testing_support::kCommandTable;

TEST_F(AgentCommandTable, TableIsRegisteredInOrderWithEachCommandOnItsDispatcher) {
  host().CreateAgent();
  ASSERT_EQ(kCommandTable.size(), 66u);
  Strings ui;
  Strings cmd;
  for (const auto& [name, isUi] : kCommandTable) (isUi ? ui : cmd).push_back(name);
  EXPECT_EQ(agent().UICmdNames(), ui);
  // Commands registered with a reply builder answer nobody.
  EXPECT_EQ(agent().CmdNames(), cmd);
}

TEST_F(AgentCommandTable, SnapshotUploaderFlagIsSetReadAndPersisted) {
  Start();
  EXPECT_EQ(RequestXml("GET_SNAPSHOT_UPLOADER_ENABLED"),
            "<snapshot_uploader_enabled>false</snapshot_uploader_enabled>");
  const struct {
    const char* value;
    bool enabled;
  } cases[] = {{"true", true}, {"maybe", true}, {"false", false}, {"1", true}, {"", true}};
  for (const auto& c : cases) {
    Command("SET_SNAPSHOT_UPLOADER_ENABLED", {{"snapshot_uploader_enabled", c.value}});
    EXPECT_EQ(RequestXml("GET_SNAPSHOT_UPLOADER_ENABLED"), std::string("<snapshot_uploader_enabled>") +
                                                               (c.enabled ? "true" : "false") +
                                                               "</snapshot_uploader_enabled>")
        << c.value;
    EXPECT_EQ(agent().GetPersistState(0)->GetChildDataBool("snapshot_uploader_enabled"), c.enabled)
        << c.value;
  }
}

TEST_F(AgentCommandTable, SetTimeoutTellsTheDriversExceptAdmin) {
  Start();
  struct Case {
    const char* text;
    int timeout;
    bool announced;
  };
  const Case cases[] = {{"25", 25, true},   {"", 25, false},   {"12abc", 12, true},
                        {"abc", 12, false}, {"-5", 12, false}, {"0", 0, true}};
  for (const auto& c : cases) {
    host().host().ClearJournal();
    Command("SET_TIMEOUT", {{"timeout", c.text}});
    EXPECT_EQ(RequestXml("GET_TIMEOUT"),
              "<timeout><value>" + std::to_string(c.timeout) + "</value></timeout>")
        << c.text;
    const std::string value = std::to_string(c.timeout);
    const Strings expected =
        c.announced ? Strings{"notification PopupTimeoutChanged 99 " + value, "popup timeout " + value}
                    : Strings{};
    EXPECT_EQ(DriverNotes(12), expected) << c.text;
    EXPECT_EQ(DriverNotes(13),
              c.announced ? Strings{"notification PopupTimeoutChanged 99 " + value} : Strings{})
        << c.text;  // admin
  }
  host().host().ClearJournal();
  const std::size_t queued = host().QueuedCommands().size();
  Command("SET_TIMEOUT");
  EXPECT_TRUE(host().host().Journal().empty());
  EXPECT_EQ(host().QueuedCommands().size(), queued);
}

TEST_F(AgentCommandTable, StrictSecurityReloadsFreeswitchOnlyOnARealChange) {
  host().CreateAgent();
  EXPECT_EQ(RequestXml("GET_STRICT"), "<use_strict_security><value>false</value></use_strict_security>");
  for (const char* same : {"false", "0", "no"}) Command("SET_STRICT", {{"use_strict_security", same}});
  Command("SET_STRICT");
  Command("SET_STRICT", {{"use_strict_security", "sure"}});
  EXPECT_TRUE(host().QueuedCommands().empty());
  Command("SET_STRICT", {{"use_strict_security", "true"}});
  EXPECT_EQ(host().QueuedCommands(), (Strings{"reload mod_sofia", "xml_flush_cache"}));
  Command("SET_STRICT", {{"use_strict_security", "TRUE"}});
  EXPECT_EQ(host().QueuedCommands().size(), 2u);
  EXPECT_EQ(RequestXml("GET_STRICT"), "<use_strict_security><value>true</value></use_strict_security>");
}

TEST_F(AgentCommandTable, SetDevicesPutsTheNamedDevicesFirst) {
  Start();
  auto order = [&] { return Column(Request("GET_DEVICES"), "deviceId"); };
  auto devices = [](const Strings& ids) {
    std::string xml = "<devices>";
    for (const auto& id : ids) xml += "<device><deviceId>" + id + "</deviceId></device>";
    return xml + "</devices>";
  };
  Command("SET_DEVICES", {{"xml", devices({"21", "13", "12", "11"})}});
  EXPECT_EQ(order(), (Strings{"21", "13", "12", "11"}));
  for (const std::string& ignored : {std::string("<devices><device>"), std::string()}) {
    Command("SET_DEVICES", {{"xml", ignored}});
    EXPECT_EQ(order(), (Strings{"21", "13", "12", "11"})) << ignored;
  }
  Command("SET_DEVICES", {{"xml", devices({"11", "12"})}});
  EXPECT_EQ(order(), (Strings{"11", "12", "21", "13"}));
  Command("SET_DEVICES", {{"xml", devices({"13", "77", "12", "11", "21"})}});
  EXPECT_EQ(order(), (Strings{"13", "12", "11", "21"}));
}

TEST_F(AgentCommandTable, ReportsReachTheirLists) {
  Start();
  const qv::ID::Device ann = AddMobile("ann@example.com");
  Request("CREATE_GROUP", {{"name", "G"}});
  Request("ADD_DEVICE_TO_GROUP", {{"name", "G"}, {"deviceId", "13"}});
  Request("ADD_DEVICE_TO_GROUP", {{"name", "G"}, {"deviceId", "12"}});
  Request("ADD_DEVICE_TO_GROUP", {{"name", "G"}, {"deviceId", std::to_string(ann)}});
  const std::string annId = std::to_string(ann);

  // "admin" (13) and the driverless mirror: in the user documents, not in
  // the driver lists; the state list keeps "admin".
  EXPECT_EQ(Column(Request("GET_DEVICES"), "deviceId"), (Strings{"11", "12", "13", "21", annId}));
  EXPECT_EQ(Column(Request("GET_DEVICE_LIST"), "deviceId"), (Strings{"11", "12", "21"}));
  EXPECT_EQ(Column(Request("GET_STATE_LIST"), "deviceId"), (Strings{"11", "12", "13", "21"}));
  EXPECT_EQ(Column(Request("GET_EXDEVICE_LIST"), "deviceId"), (Strings{annId}));
  EXPECT_EQ(Names(Request("GET_ENDPOINT_LIST")), (Strings{"devices", "exdevices", "groups"}));

  qv::CmdMessage group("GET_GROUP_DEVICES");
  group.AddParam("groupId", "INTEGER", "1");
  EXPECT_EQ(Column(Api().OnReqGetGroupDevices(group), "deviceId"), (Strings{"12"}));
  group.AddParam("groupId", "INTEGER", "0");
  EXPECT_EQ(Column(Api().OnReqGetGroupDevices(group), "deviceId"), (Strings{"11", "12", "21"}));
  EXPECT_EQ(Api().OnReqGetGroup(group)->GetChildData("name"), "All");
  group.AddParam("groupId", "INTEGER", "9");
  EXPECT_EQ(Api().OnReqGetGroup(group)->GetName(), "fail");

  qv::CmdMessage state("GET_DEVICE_STATE");
  state.AddParam("sipAOR", "STRING", Key("1002"));
  EXPECT_EQ(Api().OnReqGetDeviceState(state)->GetChildData("deviceId"), "12");
  state.AddParam("deviceId", "INTEGER", annId);
  EXPECT_EQ(Api().OnReqGetDeviceState(state)->GetData(),
            "DeviceID and/or SipAOR reference an external device with no device proxy");
  EXPECT_EQ(Api().OnReqGetExDeviceInfo(state)->GetChildData("email"), "ann@example.com");
  EXPECT_EQ(Api().OnReqGetDeviceState(qv::CmdMessage("X"))->GetName(), "fail");
  EXPECT_EQ(Api().OnReqGetExDeviceInfo(qv::CmdMessage("X"))->GetName(), "fail");
}

}  // namespace
}  // namespace agent_testing
