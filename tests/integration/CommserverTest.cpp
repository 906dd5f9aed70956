// Two controllers of a multi-residence installation, each an intercomd with
// its own fsemu, the two switches joined by fsemu's INFO bridge: the comm
// server and a residence are set up from intercomctl, the residence's remote
// event fires the named event on the server, and both come back the same
// after a restart.

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fsemu/EslServer.h"
#include "fsemu/InfoBridge.h"
#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;

// Binaries are looked up under the build tree's bin directory, so the test runs the freshly built
// intercomd and intercomctl rather than installed copies.
std::string Bin(const std::string& name) {
  return std::string(INTERCOM_BINARY_DIR) + "/bin/" + name;
}

// Polls up to 400 times with 25 ms pauses, which gives a condition about ten seconds to come true;
// the condition is also checked once before the first sleep.
bool Eventually(const std::function<bool()>& condition) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// One controller: its directory, its switch and its intercomd.
class Controller {
 public:
  // httpPort_ and switch_ each take their own FreePort, and they are declared in that order after
  // dir_, so the directory exists before the constructor body writes into it. The body writes a
  // sysman script that appends its arguments as one line to sysman.log and sets it to 0755 so
  // intercomd can execute it.
  Controller(const std::string& name, const std::string& ipv4)
      : dir_("commserver-" + name), ipv4_(ipv4), httpPort_(FreePort()), switch_(FreePort()) {
    // Records each system manager request, one a line.
    WriteFile(Path("sysman"), "#!/bin/sh\necho \"$@\" >> " + Path("sysman.log") + "\n");
    ::chmod(Path("sysman").c_str(), 0755);
  }

  std::string Path(const std::string& name) const { return dir_.Path(name); }
  fsemu::EslServer& Switch() { return switch_; }

  // world.xml is rewritten on every start with the same content, so a restart sees the same
  // configuration and only state.xml carries what changed. The controller uuid is built from the
  // IPv4 address to keep the two controllers distinct, and the ESL port points intercomd at this
  // controller's own emulated switch.
  void Start() {
    WriteFile(Path("world.xml"),
              "<world><controller id=\"1\" name=\"Quorvane MX-12\" uuid=\"uuid-" + ipv4_ +
                  "\" common_name=\"cs\" mac=\"m\" ipv4=\"" + ipv4_ +
                  "\"/><agent id=\"99\" library=\"libintercom_agent.so\"/><settings>"
                  "<setting name=\"http_port\">" +
                  std::to_string(httpPort_) +
                  "</setting>"
                  "<setting name=\"esl_port\">" +
                  std::to_string(switch_.Port()) +
                  "</setting>"
                  "<setting name=\"state_file\">" +
                  Path("state.xml") +
                  "</setting>"
                  "<setting name=\"control_socket\">" +
                  Path("control.sock") +
                  "</setting>"
                  "<setting name=\"tls_cert_dir\">" +
                  Path("tls") +
                  "</setting>"
                  "<setting name=\"sysman\">" +
                  Path("sysman") +
                  "</setting>"
                  "<setting name=\"log_level\">debug</setting></settings><devices>"
                  "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
                  "sip_secret=\"s1\"/></devices></world>");
    daemon_ = std::make_unique<Background>(
        std::vector<std::string>{Bin("intercomd"), "--config", Path("world.xml")}, Path("intercomd.log"));
    // GET_TIMEOUT serves only as a readiness probe on the control socket. The wait also ends early
    // if the daemon has died, so the next assertion can report its log instead of waiting out the
    // full ten seconds.
    ASSERT_TRUE(Eventually([&] { return !daemon_->Running() || Ctl({"GET_TIMEOUT"}).status == 0; }));
    ASSERT_TRUE(daemon_->Running()) << Log();
    // The switch must already be started, because the daemon only counts as up once it has
    // connected to its ESL port.
    ASSERT_TRUE(switch_.WaitForClient(20000)) << Log();
  }

  // The Background is released after the SIGTERM stop so that a later Start can launch a fresh
  // process; the exit status is returned for the caller to check.
  int Stop() {
    const int status = daemon_->Stop(SIGTERM);
    daemon_.reset();
    return status;
  }

  // Prepends the tool path and this controller's control socket, so that each call reaches only
  // its own daemon.
  ProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {Bin("intercomctl"), "--control", Path("control.sock")});
    return Run(args);
  }
  // The reply of a UI request, which must succeed.
  std::string Ask(const std::vector<std::string>& args) {
    const ProcessResult result = Ctl(args);
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.out << result.err;
    return result.out;
  }
  // A command: it answers nothing, whatever became of it.
  void Tell(const std::vector<std::string>& args) {
    // Commands print nothing even when intercomd refuses them. A refusal therefore shows up only
    // in later GET replies or in the daemon log, which is why the test checks those.
    const ProcessResult result = Ctl(args);
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
    EXPECT_EQ(result.out, "") << args[0];
  }

  // Matches by prefix against every ESL command the switch has received so far, waiting up to
  // 10000 for one to appear.
  bool SwitchWasSent(const std::string& line) {
    return switch_.WaitFor(
        [&](const std::vector<fsemu::EslCommand>& commands) {
          for (const auto& command : commands) {
            if (command.line.compare(0, line.size(), line) == 0) return true;
          }
          return false;
        },
        10000);
  }

  // Posts an xml_curl form to the daemon's HTTP port, the way the switch fetches its
  // configuration, and returns only the body.
  std::string Document(const fsemu::XmlCurlForm& form) const {
    return fsemu::XmlCurlClient("http://127.0.0.1:" + std::to_string(httpPort_) + "/").Post(form).body;
  }

  std::string Log() const { return ReadFile(Path("intercomd.log")); }
  std::string Sysman() const { return ReadFile(Path("sysman.log")); }

 private:
  TempDir dir_;
  std::string ipv4_;
  int httpPort_;
  fsemu::EslServer switch_;
  std::unique_ptr<Background> daemon_;
};

// Builds the controllers XML for one entry, always in group All; the gateway of a dialled
// extension is then reached as sofia/gateway/<name>/All.
std::string ControllerXml(const std::string& name, const std::string& address, const std::string& extension) {
  return "<controllers><controller><name>" + name + "</name><address>" + address + "</address><extension>" +
         extension + "</extension><group>All</group></controller></controllers>";
}

// The server's journal holds the host event |id| fired with |name|.
bool Fired(Controller& controller, const std::string& id, const std::string& name) {
  // Device 99 is the agent id given in world.xml, so the entry matches only events the agent
  // itself raised, with the server's own event id and name.
  const std::string entry = "kind=\"event\" device=\"99\" code=\"" + id + "\">" + name + "</entry>";
  return controller.Ask({"journal"}).find(entry) != std::string::npos;
}

TEST(CommserverE2E, AResidenceFiresANamedEventOnItsServerAndBothSurviveARestart) {
  Controller server("server", "192.168.1.20");
  Controller residence("residence", "192.168.1.21");
  // Both emulated switches must be listening before the bridge joins them and before either daemon
  // starts, because Start waits for the daemon to connect.
  ASSERT_TRUE(server.Switch().Start());
  ASSERT_TRUE(residence.Switch().Start());
  fsemu::InfoBridge bridge(server.Switch(), residence.Switch());
  server.Start();
  residence.Start();

  // The server: its mode, a residence controller, an event.
  EXPECT_EQ(server.Ask({"GET_COMMSERVER_MODE"}), "<commserver><mode>Disabled</mode></commserver>\n");
  // Switching to Server mode makes the daemon start the commserver SIP profile on its switch and
  // makes sysman log enable stunserver.
  server.Tell({"SET_COMMSERVER_MODE", "mode=Server"});
  EXPECT_EQ(server.Ask({"GET_COMMSERVER_MODE"}), "<commserver><mode>Server</mode></commserver>\n");
  EXPECT_TRUE(server.SwitchWasSent("api sofia profile commserver start reloadxml"));
  // Sets a misspelt mode, which is refused, so the mode stays Server.
  server.Tell({"SET_COMMSERVER_MODE", "mode=Sever"});
  EXPECT_EQ(server.Ask({"GET_COMMSERVER_MODE"}), "<commserver><mode>Server</mode></commserver>\n");

  server.Tell({"ADD_COMMSERVER_CONTROLLER", "data=" + ControllerXml("Residence", "192.168.1.21", "21")});
  // Refused: names and addresses FreeSWITCH could not take, a missing
  // extension, a name in use, an edit onto another's name.
  server.Tell({"ADD_COMMSERVER_CONTROLLER", "data=" + ControllerXml("Bad name", "192.168.1.22", "22")});
  // This address has only three octets.
  server.Tell({"ADD_COMMSERVER_CONTROLLER", "data=" + ControllerXml("Other", "192.168.1", "22")});
  // Extension 0 counts as a missing extension.
  server.Tell({"ADD_COMMSERVER_CONTROLLER", "data=" + ControllerXml("Other", "192.168.1.22", "0")});
  // The name Residence is already in use.
  server.Tell({"ADD_COMMSERVER_CONTROLLER", "data=" + ControllerXml("Residence", "192.168.1.22", "22")});
  // A host name is accepted as an address. The first edit below is refused because Residence is
  // taken, while the second renames Spare to Annex with extension 24, which is how Annex appears
  // in the list that follows.
  server.Tell({"ADD_COMMSERVER_CONTROLLER", "data=" + ControllerXml("Spare", "spare.example.net", "23")});
  server.Tell({"EDIT_COMMSERVER_CONTROLLER", "original=Spare", "name=Residence", "address=192.168.1.23",
               "extension=23", "group=All"});
  server.Tell({"EDIT_COMMSERVER_CONTROLLER", "original=Spare", "name=Annex", "address=192.168.1.23",
               "extension=24", "group=All"});
  // Removing a name that is not in the list changes nothing.
  server.Tell({"REMOVE_COMMSERVER_CONTROLLER",
               "data=<controllers><controller><name>Nobody</name></controller>"
               "</controllers>"});
  // Only Residence and Annex remain, in the order they were added. Each of the refused entries is
  // missing from this list.
  EXPECT_EQ(server.Ask({"GET_COMMSERVER_CONTROLLERS"}),
            "<controllers><controller><name>Residence</name><address>192.168.1.21</address><extension>21"
            "</extension><group>All</group></controller><controller><name>Annex</name><address>192.168.1.23"
            "</address><extension>24</extension><group>All</group></controller></controllers>\n");
  EXPECT_NE(server.Log().find("Refusing controller \"Bad name\""), std::string::npos);

  // The documents follow.
  const std::string acl = server.Document(fsemu::xmlcurl::AclConf(fsemu::RequestContext()));
  // Each residence controller address becomes a /32 allow node in a commserver list whose default
  // is deny; the Spare/Annex entry shows up under its edited address.
  EXPECT_NE(
      acl.find("<list name=\"commserver\" default=\"deny\"><node type=\"allow\" cidr=\"192.168.1.21/32\"/>"
               "<node type=\"allow\" cidr=\"192.168.1.23/32\"/></list>"),
      std::string::npos)
      << acl;
  const std::string gateways =
      server.Document(fsemu::xmlcurl::Gateways(fsemu::RequestContext(), "commserver"));
  EXPECT_NE(gateways.find("name=\"Annex\""), std::string::npos) << gateways;
  const std::string sofia = server.Document(fsemu::xmlcurl::SofiaConf(fsemu::RequestContext()));
  EXPECT_NE(sofia.find("<profile name=\"commserver\">"), std::string::npos) << sofia;
  // A call to a residence's extension goes out through its gateway.
  fsemu::DialplanRequest call;
  // Dialling 24, Annex's extension, is routed out through Annex's gateway in its group All.
  call.from_host = call.to_host = "192.168.1.20";
  call.to_user = "24";
  const std::string dialplan = server.Document(fsemu::xmlcurl::Dialplan(fsemu::RequestContext(), call));
  EXPECT_NE(dialplan.find("sofia/gateway/Annex/All"), std::string::npos) << dialplan;
  server.Tell({"REMOVE_COMMSERVER_CONTROLLER",
               "data=<controllers><controller><name>Annex</name></controller>"
               "</controllers>"});
  // Removing the controller drops its gateway from the document and has the daemon kill that
  // gateway on the switch.
  EXPECT_EQ(server.Document(fsemu::xmlcurl::Gateways(fsemu::RequestContext(), "commserver")).find("Annex"),
            std::string::npos);
  EXPECT_TRUE(server.SwitchWasSent("api sofia profile commserver killgw Annex"));

  server.Tell({"ADD_COMMSERVER_EVENT", "name=Gate"});
  server.Tell({"ADD_COMMSERVER_EVENT", "name=Garage"});
  // The edit is refused because Gate is taken, so Garage keeps its name and both events keep their
  // ids.
  server.Tell({"EDIT_COMMSERVER_EVENT", "original=Garage", "name=Gate"});  // a name in use
  EXPECT_EQ(server.Ask({"GET_COMMSERVER_EVENTS"}),
            "<events><event id=\"500001\"><name>Gate</name></event><event id=\"500002\"><name>Garage</name>"
            "</event></events>\n");

  // The residence: a client of the server.
  residence.Tell({"SET_COMMSERVER_MODE", "mode=Client"});
  // An address with trailing text is refused, so the next line sets the one that is kept.
  residence.Tell({"SET_COMMSERVER_ADDRESS", "address=192.168.1.20 x"});
  residence.Tell({"SET_COMMSERVER_ADDRESS", "address=192.168.1.20"});
  EXPECT_EQ(residence.Ask({"GET_COMMSERVER_ADDRESS"}),
            "<commserver><address>192.168.1.20</address></commserver>\n");
  // The older query reports the same setting, with useServer set to 1 for Client mode.
  EXPECT_EQ(residence.Ask({"GET_COMSRVIP"}),
            "<comServer><useServer>1</useServer><ipAddress>192.168.1.20</ipAddress></comServer>\n");

  // Its remote events reach the server as SIP INFO, in order: one the server
  // does not know fires nothing, a known one fires the event of that name.
  // Nor does one from an address that is no residence controller's.
  fsemu::EslCommand stranger;
  stranger.line = "sendevent SEND_INFO";
  stranger.headers = {{"content-type", "text/plain"},
                      {"to-uri", "sip:freeswitch@192.168.1.20"},
                      {"from-uri", "sip:freeswitch@192.168.1.99"}};
  ASSERT_EQ(server.Switch().EmitEvent(
                fsemu::InfoBridge::RecvInfoHeaders(stranger),
                "<message><command>SEND_REMOTE_EVENT</command><params><param><name>name</name><value "
                "type=\"STRING\"><static>Gate</static></value></param><param><name>id</name><value "
                "type=\"STRING\"><static>1</static></value></param></params></message>"),
            1);
  // The server has no event named Unknown, so nothing fires. The id sent by the residence, 8 here
  // and 7 for Garage, is not the server's id: Garage fires as 500002, so the server looks events
  // up by name.
  residence.Tell({"SEND_REMOTE_EVENT", "name=Unknown", "id=8"});
  residence.Tell({"SEND_REMOTE_EVENT", "name=Garage", "id=7"});
  EXPECT_TRUE(residence.SwitchWasSent("sendevent SEND_INFO"));
  EXPECT_TRUE(Eventually([&] { return Fired(server, "500002", "Garage"); })) << server.Ask({"journal"});
  EXPECT_EQ(server.Ask({"journal"}).find("Unknown"), std::string::npos);
  EXPECT_FALSE(Fired(server, "500001", "Gate"));
  // Only the residence's two remote events went through the bridge; the stranger's INFO was
  // emitted on the server's side directly.
  EXPECT_EQ(bridge.Delivered(), 2u);

  // Both come back as they were; the server turns its STUN server off on the way out.
  ASSERT_EQ(server.Stop(), 0) << server.Log();
  ASSERT_EQ(residence.Stop(), 0) << residence.Log();
  // Each sysman call is one line in the log: stunserver was enabled when the mode became Server,
  // then on SIGTERM the daemon disabled stunserver and then freeswitch, in that order.
  EXPECT_NE(server.Sysman().find("enable stunserver\ndisable stunserver\ndisable freeswitch\n"),
            std::string::npos)
      << server.Sysman();
  // Both daemons start again from their state files. Gate firing afterwards shows that the
  // restarted server still knows its events and its residence address, and that the residence
  // still knows its server.
  server.Start();
  residence.Start();
  EXPECT_EQ(server.Ask({"GET_COMMSERVER_MODE"}), "<commserver><mode>Server</mode></commserver>\n");
  EXPECT_NE(server.Ask({"GET_COMMSERVER_CONTROLLERS"}).find("<name>Residence</name>"), std::string::npos);
  EXPECT_NE(server.Ask({"GET_COMMSERVER_EVENTS"}).find("<event id=\"500002\"><name>Garage</name>"),
            std::string::npos);
  EXPECT_EQ(residence.Ask({"GET_COMMSERVER_MODE"}), "<commserver><mode>Client</mode></commserver>\n");
  EXPECT_EQ(residence.Ask({"GET_COMMSERVER_ADDRESS"}),
            "<commserver><address>192.168.1.20</address></commserver>\n");
  residence.Tell({"SEND_REMOTE_EVENT", "name=Gate", "id=9"});
  EXPECT_TRUE(Eventually([&] { return Fired(server, "500001", "Gate"); })) << server.Ask({"journal"});
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(residence.Stop(), 0);
}

}  // namespace
