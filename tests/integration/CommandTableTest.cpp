// Every name of the agent's command table reaches its handler through the
// daemon and its control tool.

#include <iterator>
#include <utility>

#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

// Name, and whether it is a UI request (else a command, which answers nothing).
const std::pair<const char*, bool> kCommandTable[] = {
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

const char kPanel[] =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>";

TEST_F(IntercomdFixture, EveryNameOfTheCommandTableIsKnown) {
  ASSERT_EQ(std::size(kCommandTable), 66u);
  Start(World(kPanel));
  for (const auto& [name, isUi] : kCommandTable) {
    auto result = Ctl({name});
    EXPECT_EQ(result.err.find("unknown command"), std::string::npos) << name << ": " << result.err;
    if (isUi) {
      // "fail" for what the request lacks or this version does not offer.
      EXPECT_TRUE(result.status == 0 || result.status == 1) << name << ": " << result.err;
    } else {
      EXPECT_EQ(result.status, 0) << name << ": " << result.err;
      EXPECT_EQ(result.out, "") << name;
    }
  }
  EXPECT_EQ(Stop(), 0) << Log();
}

}  // namespace
