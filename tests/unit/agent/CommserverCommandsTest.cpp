// The comm server's host commands: on their own with recording hooks (what
// each tells the drivers, the host and the metrics), and once through the
// agent's command table.

#include <memory>

#include "commserver/CommserverCommands.h"
#include "commserver/CommserverManager.h"
#include "eventlink/esl_encapsulator.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/CmdMessage.h"
#include "support/AgentFixture.h"

namespace agent_testing {
namespace {

using qv_videointercom::CommserverCommands;
using qv_videointercom::CommserverManager;

// One controller in the XML form the controller commands take as "data". The add and remove calls
// and the table test reuse it, so adding it a second time is a duplicate.
constexpr const char* kSmith =
    "<controllers><controller><name>Smith</name><address>192.168.1.31</address><extension>31</extension>"
    "<group>All</group></controller></controllers>";

// Every param is added with the type "STRING", in the order given. With no params the result is a
// bare command, as the "GET" calls and the nameless event add use.
qv::CmdMessage Message(const std::string& name, const Params& params = {}) {
  qv::CmdMessage message(name);
  for (const auto& [key, value] : params) message.AddParam(key, "STRING", value);
  return message;
}

// Connects CommserverCommands to a real CommserverManager and replaces each outward effect with a
// hook that appends one line to |said|. The tests can then check which effects happened and in
// what order.
class CommserverHandlers : public ::testing::Test {
 protected:
  CommserverHandlers() {
    CommserverCommands::Hooks hooks;
    hooks.controller_name = [] { return std::string("Quorvane MX-12"); };
    // This is the host address that the remote-event test expects as the from_host of the queued
    // INFO.
    hooks.own_address = [] { return std::string("192.168.1.20"); };
    hooks.notify_devices = [this](const std::string& name) { said.push_back("notify " + name); };
    // The hook reads the manager's mode when it is called, so the line shows the mode after the
    // command ran, whatever the command's result.
    hooks.record_mode_metric = [this] {
      said.push_back("metric " + std::string(qv_videointercom::CommserverModeText(manager.GetMode())));
    };
    hooks.send_to_ui = [this](const qv::XmlNode::Ptr& node) { said.push_back("ui " + node->OuterXml()); };
    hooks.keep_use_server = [this](bool use) { said.push_back(use ? "useServer 1" : "useServer 0"); };
    hooks.message_from_xml = [](const std::string& xml) -> qv::ICmdMessage::Ptr {
      return qv::CmdMessage::FromXml(xml);
    };
    // The constructor body runs after all members are initialised, so |manager| is ready when the
    // commands object takes a reference to it.
    commands = std::make_unique<CommserverCommands>(manager, std::move(hooks));
  }

  qv_videointercom::esl_encapsulator handle;
  // The patron is never started. Its event callback does nothing and its poster drops whatever is
  // handed to it, so only what it queues can be inspected.
  std::shared_ptr<qv_videointercom::event_socket_patron> link =
      std::make_shared<qv_videointercom::event_socket_patron>([](const esl::Event&) {},
                                                              [](std::function<void()>) {}, &handle);
  // The manager shares |link|, which is why the remote-event test can read the queued INFO events
  // back from |link|.
  CommserverManager manager{link};
  std::unique_ptr<CommserverCommands> commands;
  Strings said;
};

// Only changes that are made are announced. The duplicate add and the event add with no name both
// fail and send nothing, so each list (controllers, then events) gets exactly three notifications:
// add, edit and remove.
TEST_F(CommserverHandlers, ChangesAreAnnouncedOnlyWhenMade) {
  EXPECT_EQ(commands->OnReqAddCommserverController(Message("ADD", {{"data", kSmith}}))->GetName(), "success");
  EXPECT_EQ(commands->OnReqAddCommserverController(Message("ADD", {{"data", kSmith}}))->GetName(), "fail");
  EXPECT_EQ(
      commands
          ->OnReqEditCommserverController(Message(
              "EDIT",
              {{"original", "Smith"}, {"name", "Smith"}, {"address", "192.168.1.32"}, {"extension", "31"}}))
          ->GetName(),
      "success");
  EXPECT_EQ(commands->OnReqRemoveCommserverController(Message("REMOVE", {{"data", kSmith}}))->GetName(),
            "success");
  EXPECT_EQ(commands->OnReqAddCommserverEvent(Message("ADD", {{"name", "Gate"}}))->GetName(), "success");
  EXPECT_EQ(commands->OnReqAddCommserverEvent(Message("ADD"))->GetName(), "fail");
  EXPECT_EQ(commands->OnReqEditCommserverEvent(Message("EDIT", {{"original", "Gate"}, {"name", "Door"}}))
                ->GetName(),
            "success");
  EXPECT_EQ(commands->OnReqRemoveCommserverEvent(Message("REMOVE", {{"name", "Door"}}))->GetName(),
            "success");
  EXPECT_EQ(said, (Strings{"notify ResidenceControllersChanged", "notify ResidenceControllersChanged",
                           "notify ResidenceControllersChanged", "notify CommServerEventListChanged",
                           "notify CommServerEventListChanged", "notify CommServerEventListChanged"}));
}

// The second SET to Server fails, yet the metric is recorded both times, and both lines read
// "Server".
TEST_F(CommserverHandlers, ModeChangesRecordTheMetricWhateverTheResult) {
  manager.LateInitialize(nullptr, "Quorvane MX-12");
  EXPECT_EQ(commands->OnReqSetCommserverMode(Message("SET", {{"mode", "Server"}}))->GetName(), "success");
  EXPECT_EQ(commands->OnReqSetCommserverMode(Message("SET", {{"mode", "Server"}}))->GetName(), "fail");
  EXPECT_EQ(commands->OnReqGetCommserverMode(Message("GET"))->OuterXml(),
            "<commserver><mode>Server</mode></commserver>");
  EXPECT_EQ(said, (Strings{"metric Server", "metric Server"}));
}

// Two calls with the same address. The first passes the flag on and then tells the UI that the
// address changed. The second only passes on its flag: the address did not change, so no UI notice
// is sent. The GET still reports useServer 1.
TEST_F(CommserverHandlers, LegacyAddressKeepsTheFlagAndAnnouncesAChange) {
  manager.SetMode(qv_videointercom::Disabled);
  commands->OnCmdSetComSrvIp(Message("SET", {{"ipAddress", "192.168.1.10"}, {"useServer", "true"}}));
  commands->OnCmdSetComSrvIp(Message("SET", {{"ipAddress", "192.168.1.10"}, {"useServer", "false"}}));
  EXPECT_EQ(said, (Strings{"useServer 1", "ui <comsrv_ipaddr_changed/>", "useServer 0"}));
  EXPECT_EQ(commands->OnReqGetComSrvIp(Message("GET"))->OuterXml(),
            "<comServer><useServer>1</useServer><ipAddress>192.168.1.10</ipAddress></comServer>");
  EXPECT_EQ(manager.GetAddress(), "192.168.1.10");
}

TEST_F(CommserverHandlers, RemoteEventLeavesTheHostsMessageAsItWas) {
  // The STUN address set here is what the queued body must carry as "from". The INFO's sender is
  // the own_address hook.
  ASSERT_EQ(manager.SetAddressRequest("192.168.1.10"), "success");
  manager.SetStunAddress("203.0.113.7");
  const qv::CmdMessage message = Message("SEND_REMOTE_EVENT", {{"name", "Gate"}, {"id", "500001"}});
  // The handler gets a const message, and the check below shows it added "from" to a copy, never
  // to the caller's message.
  commands->OnReqSendRemoteEvent(message);
  commands->OnReqSendRemoteEvent(Message("SEND_REMOTE_EVENT", {{"name", "Gate"}}));  // no id: not sent
  EXPECT_FALSE(message.ParamExists("from"));
  // Only the call with an id queued an INFO, so exactly one is expected.
  const auto infos = link->queued_info_events();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].from_host, "192.168.1.20");
  EXPECT_EQ(qv::CmdMessage::FromXml(infos[0].body)->GetParamString("from"), "203.0.113.7");
}

class CommserverTable : public AgentTest {};

// Runs the same commands by name through a full agent. It checks the driver notice and the
// "reloadacl" command queued for the host, and that the first event gets the id 500001. Restoring
// from the persisted state keeps the controllers and the mode. Destroying the host disables
// freeswitch last and stunserver at some earlier point.
TEST_F(CommserverTable, CommandsReachTheManagerAndTheDrivers) {
  Start();
  Command("SET_COMMSERVER_MODE", {{"mode", "Server"}});
  EXPECT_EQ(RequestXml("GET_COMMSERVER_MODE"), "<commserver><mode>Server</mode></commserver>");
  Command("ADD_COMMSERVER_CONTROLLER", {{"data", kSmith}});
  EXPECT_EQ(DriverNotes(11), Strings{"notification ResidenceControllersChanged -1 -1"});
  Command("ADD_COMMSERVER_EVENT", {{"name", "Gate"}});
  EXPECT_EQ(RequestXml("GET_COMMSERVER_EVENTS"),
            "<events><event id=\"500001\"><name>Gate</name></event></events>");
  // The interface slots answer as the UI requests do.
  const qv::CmdMessage none("GET");
  EXPECT_EQ(Api().OnReqGetCommserverMode(none)->GetChildData("mode"), "Server");
  EXPECT_EQ(Column(Api().OnReqGetCommserverControllers(none), "name"), Strings{"Smith"});
  EXPECT_EQ(host().QueuedCommands().back(), "reloadacl");

  // The agent is rebuilt from the XML of its own persisted state, so everything checked below must
  // survive that round trip.
  Restart(agent().GetPersistState(0)->OuterXml());
  EXPECT_EQ(Column(Request("GET_COMMSERVER_CONTROLLERS"), "address"), Strings{"192.168.1.31"});
  EXPECT_EQ(RequestXml("GET_COMMSERVER_MODE"), "<commserver><mode>Server</mode></commserver>");
  host().Destroy();
  EXPECT_EQ(host().SysmanCalls().back(), "sysman disable freeswitch");
  const Strings calls = host().SysmanCalls();
  // Only the presence of the stunserver call is checked, not where it comes in the order.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "sysman disable stunserver"), calls.end());
}

}  // namespace
}  // namespace agent_testing
