// Running beside FreeSWITCH: the files intercomctl writes for it, the status
// screen, and intercomd --check.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include <json/json.h>

#include "fsemu/EslServer.h"
#include "fsemu/FreeswitchConf.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr const char* kPanels =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\" all_group=\"true\"/>"
    "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"1002\" "
    "sip_secret=\"s2\" all_group=\"true\"/>";

// A password with characters XML must escape.
constexpr const char* kPassword = "s3cr&t<\"pw\">";

// Path of the emulator that plays the switch's side in these tests: its xml-curl subcommand asks
// the agent's configuration server the questions the switch would ask.
std::string Fsemu() {
  return std::string(INTERCOM_BINARY_DIR) + "/tools/fsemu/fsemu";
}

// Calls the predicate up to 400 times, sleeping 25 ms after each miss, so it gives up after about
// 400 × 25 ms = 10 s plus the predicates' own run time. On timeout it returns false instead of
// failing, so callers wrap it in ASSERT or EXPECT. Predicates with side effects, such as emitting
// an event, run again on every attempt.
template <typename Predicate>
bool Eventually(Predicate predicate) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class FreeswitchSide : public IntercomdFixture {
 protected:
  // Must decode to exactly kPassword, because the test later compares the password read back from
  // the generated file with kPassword. The &, < and > are written as entities, while the quotes
  // stay literal, which element text allows.
  std::string PasswordSetting() const {
    return "<setting name=\"esl_password\">s3cr&amp;t&lt;\"pw\"&gt;</setting>";
  }

  // A failed run or parse is recorded without stopping the test and leaves root null. jsoncpp then
  // yields null members whose asBool() is false, so the polling loops keep retrying instead of
  // crashing.
  Json::Value StatusJson() {
    auto result = Ctl({"status", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    Json::Value root;
    std::string errors;
    std::istringstream in(result.out);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << result.out;
    return root;
  }
};

TEST_F(FreeswitchSide, GeneratedFilesLeadFreeswitchToTheAgent) {
  Start(World(kPanels, PasswordSetting()));
  const std::string dir = Path("autoload_configs");
  ::mkdir(dir.c_str(), 0755);
  auto written = Ctl({"freeswitch-config", dir});
  ASSERT_EQ(written.status, 0) << written.err;
  // Only a fragment of kPassword is searched for, so the check does not depend on how the output
  // might escape the rest of it.
  EXPECT_EQ(written.out.find("s3cr"), std::string::npos) << "the password is never shown";

  struct stat info;
  ASSERT_EQ(::stat((dir + "/event_socket.conf.xml").c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits. 0600 gives read and write to the owner
  // alone, which matters because this file carries the event-socket password.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string modules = ReadFile(dir + "/modules.conf.xml");
  // Each name is searched with its surrounding quotes. This way a module counts only as a whole
  // attribute value, and not as part of a longer name.
  for (const char* module :
       {"mod_xml_curl", "mod_event_socket", "mod_sofia", "mod_dptools", "mod_dialplan_xml", "mod_commands"}) {
    EXPECT_NE(modules.find(std::string("\"") + module + "\""), std::string::npos) << module;
  }

  // The switch reads its binding for each section and is answered by the agent.
  const std::string conf = dir + "/xml_curl.conf.xml";
  struct Lookup {
    std::vector<std::string> args;
    std::string expected;
  };
  // One lookup for each section the emulator queries. Each pairs the emulator's arguments with a
  // fragment the answer must contain. args[1] is the section name, which the failure messages use.
  const Lookup lookups[] = {
      {{"--section", "directory", "--action", "sip_auth", "--user", "1001", "--domain", "192.168.1.20"},
       "id=\"1001\""},
      {{"--section", "configuration", "--key-value", "sofia.conf"}, "<profile"},
      {{"--section", "dialplan", "--from", "1001@192.168.1.20", "--to", "1002@192.168.1.20"}, "bridge"},
  };
  for (const auto& lookup : lookups) {
    std::vector<std::string> argv = {Fsemu(), "xml-curl", "--xml-curl-conf", conf};
    argv.insert(argv.end(), lookup.args.begin(), lookup.args.end());
    auto answer = testing_support::Run(argv);
    EXPECT_EQ(answer.status, 0) << lookup.args[1] << ": " << answer.err;
    EXPECT_NE(answer.out.find(lookup.expected), std::string::npos) << lookup.args[1] << ": " << answer.out;
  }
  fsemu::XmlCurlBinding dialplan;
  std::string error;
  // The dialplan binding is read straight from the generated file so that its URL and timeout can
  // be checked, and not only the answers it led to.
  ASSERT_TRUE(fsemu::FindXmlCurlBinding(conf, "dialplan", &dialplan, &error)) << error;
  EXPECT_EQ(dialplan.url, "http://127.0.0.1:" + std::to_string(httpPort_) + "/");
  // timeout_seconds is compared with integer 2, so the generated value must be at least 3.
  EXPECT_GT(dialplan.timeout_seconds, 2) << "longer than the snapshot deadline";

  // The switch's event socket, as the generated file sets it up, takes the
  // agent's login.
  fsemu::EventSocketSettings socket;
  ASSERT_TRUE(fsemu::ReadEventSocketConf(dir + "/event_socket.conf.xml", &socket, &error)) << error;
  EXPECT_EQ(socket.listen_ip, "127.0.0.1");
  EXPECT_EQ(socket.port, eslPort_);
  EXPECT_EQ(socket.password, kPassword);
  // The emulated event socket is built from the generated file's port and password. The daemon's
  // login therefore succeeds only if the file and the daemon agree on both.
  fsemu::EslServer server(socket.port, socket.password);
  ASSERT_TRUE(server.Start()) << server.LastError();
  EXPECT_TRUE(server.WaitForClient(20000)) << Log();
  // Checked after the login, once the daemon has actually used the password.
  EXPECT_EQ(Log().find("s3cr"), std::string::npos) << "the password is never logged";
  EXPECT_EQ(Stop(), 0);
}

TEST_F(FreeswitchSide, FreeswitchConfigErrors) {
  // No Start here, so there is no daemon to ask. Like the missing directory argument just after,
  // this gives status 2, while a bad target directory with a running daemon gives 1.
  auto noDaemon = Ctl({"freeswitch-config", Path("")});
  EXPECT_EQ(noDaemon.status, 2);
  EXPECT_NE(noDaemon.err.find("is intercomd running?"), std::string::npos) << noDaemon.err;
  EXPECT_EQ(Ctl({"freeswitch-config"}).status, 2);

  Start(World(kPanels));
  auto missing = Ctl({"freeswitch-config", Path("no-such-dir")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no-such-dir is not a directory"), std::string::npos) << missing.err;
  EXPECT_EQ(Stop(), 0);
}

// The setting goes through "/../", so it resolves to the same var/tls as certs. The test expects
// that directory to exist after Start, and the sofia profile to carry the plain certs path without
// the dot-dot.
TEST_F(FreeswitchSide, CertificateDirectoryIsMadeAndHandedOverAbsolute) {
  const std::string certs = Path("var/tls");
  Start(World(kPanels, "<setting name=\"tls_cert_dir\">" + certs + "/../tls</setting>"));
  struct stat info;
  ASSERT_EQ(::stat(certs.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  auto sofia = testing_support::Run({Fsemu(), "xml-curl", "--url",
                                     "http://127.0.0.1:" + std::to_string(httpPort_) + "/", "--section",
                                     "configuration", "--key-value", "sofia.conf"});
  EXPECT_NE(sofia.out.find("name=\"tls-cert-dir\" value=\"" + certs + "\""), std::string::npos) << sofia.out;
  EXPECT_EQ(Stop(), 0);
}

TEST_F(FreeswitchSide, StatusFollowsRegistrationsAndTheLink) {
  // The server is listening before the daemon starts, so the first attach needs no retry, and the
  // reconnect count below can be expected to be 0.
  fsemu::EslServer server(eslPort_);
  ASSERT_TRUE(server.Start()) << server.LastError();
  Start(World(kPanels));
  ASSERT_TRUE(server.WaitForClient(20000)) << Log();

  // The link is attached, nothing registered yet.
  Json::Value status;
  // The assignment inside the lambda keeps the last polled status, so the checks after the loop
  // read the answer that satisfied it.
  ASSERT_TRUE(Eventually([&] { return (status = StatusJson())["event_link"]["attached"].asBool(); }));
  EXPECT_FALSE(status["event_link"]["since"].isNull());
  EXPECT_EQ(status["event_link"]["reconnects"].asUInt64(), 0u);
  EXPECT_TRUE(status["configuration_server"]["running"].asBool());
  EXPECT_EQ(status["configuration_server"]["port"].asInt(), httpPort_);
  EXPECT_EQ(status["commserver"]["mode"].asString(), "Disabled");
  ASSERT_EQ(status["endpoints"].size(), 2u) << status;
  for (const auto& endpoint : status["endpoints"]) EXPECT_FALSE(endpoint["registered"].asBool()) << endpoint;

  // Kitchen registers; FreeSWITCH fetches its user.
  ASSERT_TRUE(Eventually([&] {
    // Eventually repeats the emit until it returns 1, matching the single client that
    // WaitForClient saw. The register event may therefore be sent more than once.
    return server.EmitEvent({{"Event-Name", "CUSTOM"},
                             {"Event-Subclass", "sofia::register"},
                             {"profile-name", "internal"},
                             {"from-user", "1001"},
                             {"from-host", "192.168.1.20"},
                             {"expires", "300"}}) == 1;
  }));
  // The directory fetch for user 1001 follows the register event, and the status is then polled
  // until that endpoint shows as registered.
  auto fetched = testing_support::Run(
      {Fsemu(), "xml-curl", "--url", "http://127.0.0.1:" + std::to_string(httpPort_) + "/", "--section",
       "directory", "--action", "sip_auth", "--user", "1001", "--domain", "192.168.1.20"});
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  ASSERT_TRUE(Eventually([&] {
    status = StatusJson();
    for (const auto& endpoint : status["endpoints"]) {
      // The lambda returns false while no endpoint with this aor exists, so a missing endpoint
      // also keeps the polling going.
      if (endpoint["aor"] == "1001@192.168.1.20") return endpoint["registered"].asBool();
    }
    return false;
  })) << status;
  // Only 1001 may be registered. last_registered must be null exactly for the endpoints that never
  // registered, which here is 1002.
  for (const auto& endpoint : status["endpoints"]) {
    EXPECT_EQ(endpoint["registered"].asBool(), endpoint["aor"] == "1001@192.168.1.20") << endpoint;
    EXPECT_EQ(endpoint["last_registered"].isNull(), endpoint["aor"] != "1001@192.168.1.20") << endpoint;
  }
  // At least one request is answered, because the directory fetch above was answered with status
  // 0.
  EXPECT_GE(status["configuration_server"]["requests_answered"].asUInt64(), 1u);

  // The switch goes away and comes back: one reconnect, the loss recorded.
  server.Stop();
  // Stopping the emulated socket must detach the link and record when it was lost.
  ASSERT_TRUE(Eventually([&] { return !(status = StatusJson())["event_link"]["attached"].asBool(); }));
  EXPECT_FALSE(status["event_link"]["last_lost"].isNull());
  EXPECT_TRUE(Eventually([&] { return !StatusJson()["freeswitch"]["running"].asBool(); }));
  auto screen = Ctl({"status"});
  EXPECT_EQ(screen.status, 0);
  EXPECT_NE(screen.out.find("NOT attached"), std::string::npos) << screen.out;
  // The same server object is started again on the same port. The daemon is expected to reconnect
  // on its own, raising the reconnect count from 0 to 1.
  ASSERT_TRUE(server.Start()) << server.LastError();
  ASSERT_TRUE(server.WaitForClient(20000)) << Log();
  ASSERT_TRUE(Eventually([&] { return (status = StatusJson())["event_link"]["attached"].asBool(); }));
  EXPECT_EQ(status["event_link"]["reconnects"].asUInt64(), 1u);
  EXPECT_TRUE(Eventually([&] { return StatusJson()["freeswitch"]["running"].asBool(); }));

  screen = Ctl({"status"});
  EXPECT_NE(screen.out.find("attached since"), std::string::npos) << screen.out;
  EXPECT_NE(screen.out.find("1 reconnect"), std::string::npos) << screen.out;
  // Hall (1002) never registered, so the text screen describes it with this phrase.
  EXPECT_NE(screen.out.find("not registered since the start"), std::string::npos) << screen.out;
  // An unsupported format is a usage error, status 2, like the other argument errors in these
  // tests.
  EXPECT_EQ(Ctl({"status", "--yaml"}).status, 2);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(FreeswitchSide, StatusNamesRefusedPeers) {
  Start(World(kPanels, "<setting name=\"http_allow\">10.9.8.0/24</setting>"));
  auto refused = testing_support::Run({Fsemu(), "xml-curl", "--url",
                                       "http://127.0.0.1:" + std::to_string(httpPort_) + "/", "--section",
                                       "configuration", "--key-value", "acl.conf"});
  EXPECT_NE(refused.status, 0);
  Json::Value status;
  ASSERT_TRUE(Eventually([&] {
    return (status = StatusJson())["configuration_server"]["refused_connections"].asUInt64() >= 1;
  }));
  // The refused address is listed, and nothing is counted as answered, because the only request
  // was the refused one.
  EXPECT_EQ(status["configuration_server"]["refused_peers"][0].asString(), "127.0.0.1") << status;
  EXPECT_EQ(status["configuration_server"]["requests_answered"].asUInt64(), 0u);
  auto screen = Ctl({"status"});
  EXPECT_NE(screen.out.find("refused (from 127.0.0.1)"), std::string::npos) << screen.out;
  EXPECT_EQ(Stop(), 0);
}

TEST_F(IntercomdFixture, StatusWithoutAnAddressSaysWhatItWaitsFor) {
  // The test expects the daemon to start without a usable address, to report why on the status
  // screen, and to make no endpoints yet. The ip-changed event below then supplies 192.168.1.20.
  Start(World(kPanels), {"--ip", "127.0.0.1"});
  auto screen = Ctl({"status"});
  EXPECT_EQ(screen.status, 0) << screen.err;
  EXPECT_NE(screen.out.find("NOT running: waiting for an IPv4 address (retrying every 30 s)"),
            std::string::npos)
      << screen.out;
  EXPECT_NE(screen.out.find("Endpoints (0; made once there is an address)"), std::string::npos) << screen.out;
  // Once there is one, the reason goes.
  EXPECT_EQ(Ctl({"event", "ip-changed", "192.168.1.20"}).status, 0);
  screen = Ctl({"status"});
  EXPECT_EQ(screen.out.find("waiting for"), std::string::npos) << screen.out;
  EXPECT_EQ(Stop(), 0);
}

TEST_F(IntercomdFixture, CheckListsEveryProblemAndStartsNothing) {
  WriteFile(Path("plain"), "a file, not a directory");
  // Writes the given world to check.xml and runs intercomd --check on it with any extra flags. It
  // returns the run's result and never touches the fixture's own daemon.
  auto check = [this](const std::string& world, std::vector<std::string> extra = {}) {
    WriteFile(Path("check.xml"), world);
    std::vector<std::string> argv = {Bin("intercomd"), "--check", "--config", Path("check.xml")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testing_support::Run(argv);
  };
  auto good = check(World(kPanels));
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("ok"), std::string::npos);
  EXPECT_FALSE(Answers()) << "nothing started";
  struct stat info;
  // A check must not create the state file either.
  EXPECT_NE(::stat(Path("state.xml").c_str(), &info), 0);

  struct Case {
    std::string devices;
    std::string settings;
    std::vector<std::string> expected;
  };
  // Three worlds, each with several faults. Every expected message must appear, prefixed with the
  // config path.
  const Case cases[] = {
      {"<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"A\" sip_secret=\"s\"/>"
       "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"B\" sip_user=\"1002\"/>"
       "<device id=\"13\" type=\"7\" driver=\"intercom.qvi\" name=\"C\" sip_user=\"1002\" sip_secret=\"s\"/>",
       "",
       {"device 11 (intercom.qvi): needs sip_user", "device 12 (intercom.qvi): needs sip_secret",
        "device 13 (intercom.qvi): sip_user \"1002\" is also device 12's"}},
      {"<device id=\"22\" type=\"7\" driver=\"camera.qvi\" http_port=\"80808\"/><device id=\"x\"/>"
       "<device id=\"23\" parent=\"77\"/>",
       "",
       {"device 22 (camera.qvi): http_port \"80808\" is not a TCP port",
        "<device id=\"x\"> needs a numeric id", "device 23: parent 77 does not exist"}},
      {"",
       "<setting name=\"esl_port\">99999</setting><setting name=\"no_such\">1</setting>"
       "<setting name=\"http_allow\">10.0.0.0/8, not-an-address</setting>"
       "<setting name=\"esl_password\"></setting><setting name=\"statsd\">localhost</setting>"
       "<setting name=\"cloud_locator_url\">ftp://x</setting><setting "
       "name=\"snapshot_deadline_ms\">soon</setting>"
       "<setting name=\"tls_cert_dir\">" +
           Path("plain/tls") + "</setting>",
       {"setting esl_port: \"99999\" is not a TCP port", "unknown setting \"no_such\"",
        "setting http_allow: \"not-an-address\" is neither an address nor a CIDR",
        "setting esl_password: FreeSWITCH's event socket needs a password",
        "setting statsd: \"localhost\" is not HOST:PORT", "setting cloud_locator_url: \"ftp://x\"",
        "setting snapshot_deadline_ms: \"soon\"",
        "setting tls_cert_dir: \"" + Path("plain/tls") + "\" is not a directory"}},
  };
  for (const auto& c : cases) {
    auto result = check(World(c.devices, c.settings));
    EXPECT_EQ(result.status, 2) << result.err;
    for (const auto& expected : c.expected) {
      EXPECT_NE(result.err.find(Path("check.xml") + ": " + expected), std::string::npos) << expected << "\n"
                                                                                         << result.err;
    }
    // One line per problem and nothing else: for the first case, three messages must mean exactly
    // three newlines. This proves that all faults are reported, not just the first one.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), static_cast<long>(c.expected.size()))
        << result.err;
  }
  // Flags are checked with the world; the same port twice on this machine.
  auto clash = check(World(kPanels), {"--esl-port", std::to_string(httpPort_)});
  EXPECT_EQ(clash.status, 2);
  EXPECT_NE(clash.err.find("esl_port: the same port as http_port"), std::string::npos) << clash.err;
  auto notXml = check("<world>");
  EXPECT_EQ(notXml.status, 2);
  EXPECT_NE(notXml.err.find("not well-formed XML at line 1, column"), std::string::npos) << notXml.err;
  auto missing = testing_support::Run({Bin("intercomd"), "--check", "--config", Path("missing.xml")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("missing.xml: cannot read the file"), std::string::npos) << missing.err;
}

}  // namespace
