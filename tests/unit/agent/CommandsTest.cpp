#include <algorithm>
// The command table and the agent's own commands.

#include "support/AgentFixture.h"
#include "support/LogCapture.h"

namespace agent_testing {
namespace {

class AgentCommandTable : public AgentTest {};

// The host's whole command table: name, and whether it is a UI request.
const std::vector<std::pair<std::string, bool>> kCommandTable = {
    {"GET_PROXY_SERVER", true},
    {"SET_PROXY_SERVER", false},
    {"GET_COMSRVIP", true},
    {"SET_COMSRVIP", false},
    {"GET_ACL_ADDRS", true},
    {"GET_TIMEOUT", true},
    {"SET_TIMEOUT", false},
    {"GET_STRICT", true},
    {"SET_STRICT", false},
    {"GET_DEVICES", true},
    {"SET_DEVICES", false},
    {"GET_EXDEVICES", true},
    {"GET_GROUPS", true},
    {"GET_GROUP_DEVICES", false},
    {"SET_GROUP_DEVICES", false},
    {"GET_GROUP_RING_TYPE", false},
    {"SET_GROUP_RING_TYPE", false},
    {"GET_COMMSERVER_MODE", true},
    {"SET_COMMSERVER_MODE", false},
    {"GET_COMMSERVER_ADDRESS", true},
    {"SET_COMMSERVER_ADDRESS", false},
    {"GET_COMMSERVER_CONTROLLERS", true},
    {"ADD_COMMSERVER_CONTROLLER", false},
    {"EDIT_COMMSERVER_CONTROLLER", false},
    {"REMOVE_COMMSERVER_CONTROLLER", false},
    {"GET_COMMSERVER_EVENTS", true},
    {"ADD_COMMSERVER_EVENT", false},
    {"EDIT_COMMSERVER_EVENT", false},
    {"REMOVE_COMMSERVER_EVENT", false},
    {"SEND_REMOTE_EVENT", false},
    {"GET_SNAPSHOT_UPLOADER_ENABLED", true},
    {"SET_SNAPSHOT_UPLOADER_ENABLED", false},
    {"GET_STATE_LIST", true},
    {"GET_DEVICE_LIST", true},
    {"GET_EXDEVICE_LIST", true},
    {"GET_ENDPOINT_LIST", true},
    {"CREATE_GROUP", true},
    {"CREATE_CUSTOM_GROUP", true},
    {"RENAME_GROUP", true},
    {"COPY_GROUP", true},
    {"DELETE_GROUP", true},
    {"ADD_DEVICE_TO_GROUP", true},
    {"DELETE_DEVICE_FROM_GROUP", true},
    {"SET_GROUP_STATE", true},
    {"ADD_EXDEVICE", true},
    {"EDIT_EXDEVICE", true},
    {"REMOVE_EXDEVICE", true},
    {"ADD_MOBILE_USER", true},
    {"SETUP_MOBILE_USER", true},
    {"SET_MOBILE_STATE", false},
    {"CUSTOM_BUTTON_PRESSED", false},
    {"CUSTOM_BUTTON_RELEASED", false},
    {"GatewayChanged", false},
    {"GetGatewayStatus", true},
    {"GatewaySrtp", false},
    {"GetGatewaySrtp", true},
    {"GatewayTls", false},
    {"GetGatewayTls", true},
    {"getSipProxyIP", true},
    {"setSipProxyIP", true},
    {"getFSGateways", true},
    {"addUser", true},
    {"getUser", true},
    {"eraseUser", true},
    {"getSipUserGroup", true},
    {"applySIPProxyChanges", true},
};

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
