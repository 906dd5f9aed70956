/*
 * Runs intercomd and intercomctl as separate processes through IntercomdFixture and checks what
 * each one does from the outside. The checks cover answers to control requests, state saved on a
 * stop and read back on the next start, exit status 2 with one clear line for a bad world or flag,
 * and exit 75 for a socket or port in use. Other checks cover the permissions and file types the
 * daemon accepts. Some tests put a fake listener (ListenOn with AnswerOnce) in the daemon's place
 * to see how intercomctl judges an answer and which socket it will trust. ConnectTo, Unanswered
 * and Exchange talk raw to the control socket to test limits, garbage input and stopping.
 */
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "kestrin/ConfigManager.h"
#include "kestrin/XmlNode.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

// A minimal world: the Kitchen panel plus one device of the agent-identity driver holding a single
// user.
constexpr const char* kPanels =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>"
    "<device id=\"30\" type=\"7\" driver=\"quorvane_agent_identity.qvi\"><user "
    "email=\"ann@example.com\"/></device>";

TEST_F(IntercomdFixture, AnswersControlRequestsAndSavesStateOnSigterm) {
  Start(World(kPanels));
  // A first start has no state to restore; that is no warning.
  const std::string first = Log();
  // The restore message is searched with its spelling exactly as the daemon logs it.
  const auto restore = first.find("Cant restore the peristent state");
  ASSERT_NE(restore, std::string::npos) << first;
  // Cuts out the whole log line of that message: it starts just after the previous newline and its
  // length reaches through the next newline.
  const std::string line =
      first.substr(first.rfind('\n', restore) + 1, first.find('\n', restore) - first.rfind('\n', restore));
  // A missing state on a first start must be logged at INFO and not as a warning.
  EXPECT_NE(line.find(" INFO "), std::string::npos) << line;
  auto timeout = Ctl({"GET_TIMEOUT"});
  EXPECT_EQ(timeout.status, 0) << timeout.err;
  // With no state restored, the timeout reported is 40.
  EXPECT_EQ(timeout.out, "<timeout><value>40</value></timeout>\n");

  // Sets a value that must outlive the stop and restart below.
  EXPECT_EQ(Ctl({"SET_STRICT", "use_strict_security=true"}).status, 0);
  auto unknown = Ctl({"NO_SUCH_COMMAND"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command NO_SUCH_COMMAND"), std::string::npos);

  EXPECT_EQ(Stop(), 0) << Log();
  // After a clean stop the state file must exist, parse as an intercom_agent document and hold the
  // strict flag set above.
  std::string state = testing_support::ReadFile(Path("state.xml"));
  auto doc = qv::CreateXmlDocument(state);
  ASSERT_TRUE(doc && doc->GetRoot()) << state;
  EXPECT_EQ(doc->GetRoot()->GetName(), "intercom_agent");
  EXPECT_TRUE(doc->GetRoot()->GetChildDataBool("use_strict_security"));
  struct stat info;
  ASSERT_EQ(::stat(Path("state.xml").c_str(), &info), 0);
  // The saved state is readable and writable by its owner only: mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The control socket is gone and a restart reads the state back.
  EXPECT_EQ(Ctl({"GET_TIMEOUT"}).status, 2);
  // A fresh start on the same directory must read back the strict flag from the saved state.
  Start(World(kPanels));
  EXPECT_EQ(Ctl({"GET_STRICT"}).out, "<use_strict_security><value>true</value></use_strict_security>\n");
  EXPECT_EQ(Stop(), 0);
}

TEST_F(IntercomdFixture, ControlSocketIsPrivate) {
  Start(World(kPanels));
  struct stat info;
  ASSERT_EQ(::stat(Path("control.sock").c_str(), &info), 0);
  // The control socket, like the state file, is created with mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Someone else is told who may use it, not to check that intercomd runs.
  if (testing_support::CanRunAs(testing_support::kNobody, Bin("intercomctl"))) {
    // Opens the test directory to others so the denial comes from the socket's own mode and not
    // from the directory above it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    auto refused =
        testing_support::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              Bin("intercomctl"), "--control", Path("control.sock"), "GET_TIMEOUT"});
    EXPECT_EQ(refused.status, 2);
    // The message must tell the denied user who may use the socket.
    EXPECT_NE(
        refused.err.find("Permission denied; the socket lets in only root: run intercomctl as one of them"),
        std::string::npos)
        << refused.err;
    // A denied connection must not be reported as a daemon that is not running.
    EXPECT_EQ(refused.err.find("is intercomd running"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(Stop(), 0);
}

// A port or socket in use is not a bad world: exit 75, which the unit
// restarts, not 2, which it does not.
TEST_F(IntercomdFixture, SecondDaemonOnTheSameSocketOrPortFails) {
  // The first daemon holds both the control socket and the ports.
  Start(World(kPanels));
  // world.xml is the same world and collides on everything; same-port.xml moves only the control
  // socket, so its daemon collides on a port alone.
  testing_support::WriteFile(Path("world.xml"), World(kPanels));
  testing_support::WriteFile(Path("same-port.xml"), World(kPanels, "<setting name=\"control_socket\">" +
                                                                       Path("other.sock") + "</setting>"));
  for (const char* world : {"world.xml", "same-port.xml"}) {
    auto second = testing_support::Run({Bin("intercomd"), "--config", Path(world)});
    // Either collision must exit 75, the status the unit restarts, and name it as no fault of the
    // world.
    EXPECT_EQ(second.status, 75) << second.err;
    EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("not a fault of the world: exit status 75"), std::string::npos) << second.err;
  }
  // The failed second starts must not have taken over or removed the first daemon's socket.
  EXPECT_EQ(Ctl({"GET_TIMEOUT"}).status, 0);  // the first one still answers
  EXPECT_EQ(Stop(), 0);
}

TEST_F(IntercomdFixture, BadWorldsAndFlagsAreRefusedWithOneClearLine) {
  auto WithControllerAddress = [this](const std::string& address) {
    std::string world = World("");
    const std::string current = "ipv4=\"192.168.1.20\"";
    return world.replace(world.find(current), current.size(), "ipv4=\"" + address + "\"");
  };
  struct Case {
    std::string world;
    std::vector<std::string> args;
    std::string expected;
  };
  // Each case is a world's content, extra flags and the text expected on stderr; every case must
  // exit 2.
  const Case cases[] = {
      {"<world>", {}, "not well-formed"},
      {"<other/>", {}, "root element must be <world>"},
      {World("<device id=\"x\"/>"), {}, "numeric id"},
      {World("<device id=\"11\"/><device id=\"11\"/>"), {}, "used twice"},
      {World("", "<setting name=\"no_such\">1</setting>"), {}, "unknown setting \"no_such\""},
      {World("", "<setting name=\"freeswitch_early_media\">Stock</setting>"),
       {},
       "freeswitch_early_media: \"Stock\" is neither broadcast nor stock"},
      {World(""), {"--http-port", "99999"}, "--http-port"},
      {World(""), {"--log-level", "loud"}, "--log-level"},
      // The world's settings get the same checks as the flags.
      {World("", "<setting name=\"esl_port\">99999</setting>"), {}, "esl_port: \"99999\" is not a TCP port"},
      {World("", "<setting name=\"http_port\">37095abc</setting>"),
       {},
       "http_port: \"37095abc\" is not a TCP port"},
      {World("", "<setting name=\"log_level\">loud</setting>"), {}, "log_level: \"loud\""},
      {World("", "<setting name=\"state_file\"></setting>"), {}, "state_file: a path is needed"},
      {WithControllerAddress("999.999.1.1"), {}, "\"999.999.1.1\" is not an IPv4 address"},
      {World(""), {"--ip", "999.999.1.1"}, "--ip: \"999.999.1.1\" is not an IPv4 address"},
      {World(""), {"--esl-port", "0"}, "--esl-port: \"0\" is not a TCP port"},
      {World(""), {"--bogus"}, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    testing_support::WriteFile(Path("bad.xml"), c.world);
    std::vector<std::string> argv = {Bin("intercomd"), "--config", Path("bad.xml")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = testing_support::Run(argv);
    EXPECT_EQ(result.status, 2) << c.expected;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    // When no flag is given the fault lies in the world, so the message must name the file; for
    // example, the unknown setting case must mention bad.xml.
    if (c.args.empty()) {
      EXPECT_NE(result.err.find(Path("bad.xml")), std::string::npos) << result.err;
    }
  }
  // A config file that does not exist is also exit 2, and the message names it.
  auto missing = testing_support::Run({Bin("intercomd"), "--config", Path("missing.xml")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("missing.xml"), std::string::npos);
}

// What the start refuses, --check refuses too, each with one line naming the
// file, setting or device; neither reads without end nor waits on a FIFO.
TEST_F(IntercomdFixture, CheckRefusesWhatTheStartRefuses) {
  const bool root = ::geteuid() == 0;  // only root can hand a link to another user
  // A FIFO blocks any reader until a writer opens it, so the case shows the daemon neither waits
  // on it nor hangs.
  ASSERT_EQ(::mkfifo(Path("fifo.xml").c_str(), 0600), 0);
  // The comment of 1024 * 1024 spaces puts the file just over 1 MiB.
  testing_support::WriteFile(Path("huge.xml"),
                             World(kPanels) + "<!--" + std::string(1024 * 1024, ' ') + "-->");
  ASSERT_EQ(::mkdir(Path("state-dir").c_str(), 0700), 0);
  testing_support::WriteFile(Path("plain"), "not a socket");
  // A link whose target does not exist; the last check shows nothing was ever written through it.
  ASSERT_EQ(::symlink(Path("elsewhere.xml").c_str(), Path("state-link").c_str()), 0);
  if (root) {
    // lchown changes the owner of the link itself, which is what the state-link case needs.
    ASSERT_EQ(::lchown(Path("state-link").c_str(), testing_support::kNobody, testing_support::kNobody), 0);
  }
  const auto setting = [](const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\">" + value + "</setting>";
  };
  struct Case {
    const char* name;
    std::string config;  // the file given; empty: case.xml with |world|
    std::string world;
    std::string expected;
  };
  // Its length is set from the length of Path(""), so the whole path passes the 107-byte limit
  // whatever the test directory is.
  const std::string longSocket = Path(std::string(124 - Path("").size(), 's'));
  std::vector<Case> cases = {
      {"a device", "/dev/zero", "", "/dev/zero: not a regular file"},
      {"a FIFO", Path("fifo.xml"), "", "fifo.xml: not a regular file"},
      {"more than a MiB", Path("huge.xml"), "", "huge.xml: larger than 1 MiB"},
      {"a socket path too long", "", World(kPanels, setting("control_socket", longSocket)),
       "setting control_socket: longer than the 107 bytes a socket's path may have"},
      {"a control path that is no socket", "", World(kPanels, setting("control_socket", Path("plain"))),
       "is not a socket"},
      {"a state that cannot be read", "", World(kPanels, setting("state_file", Path("state-dir"))),
       "cannot read the state file " + Path("state-dir")},
      {"a panel's SIP user that is not plain", "",
       World("<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" "
             "sip_user=\"stu${system(id)}d,io\" sip_secret=\"s1\"/>"),
       "device 11 (intercom.qvi): sip_user \"stu${system(id)}d,io\" may hold only letters, digits and "
       "-_.!~*+&="},
  };
  // Only root could give the link to another user, so the case exists only when the test runs as
  // root.
  if (root) {
    cases.push_back({"a state that is another user's link", "",
                     World(kPanels, setting("state_file", Path("state-link"))),
                     "state-link: a link another user owns; not followed"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a file of its own is written to case.xml from its world.
    const std::string config = c.config.empty() ? Path("case.xml") : c.config;
    if (c.config.empty()) testing_support::WriteFile(config, c.world);
    // Each case is run twice, as --check and as a real start, and both must refuse with exit 2
    // before "loaded agent" is logged.
    for (bool check : {true, false}) {
      std::vector<std::string> argv = {Bin("intercomd"), "--config", config};
      if (check) argv.push_back("--check");
      // The 30-second bound turns a read without end or a wait on the FIFO into a failure and not
      // a hang.
      auto result = testing_support::Run(argv, std::chrono::seconds(30));
      EXPECT_EQ(result.status, 2) << (check ? "--check" : "start") << "\n" << result.err;
      EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("loaded agent"), std::string::npos);  // refused before anything started
    }
  }
  // A wait of zero: the link's target must not exist at all.
  EXPECT_FALSE(testing_support::WaitForPath(Path("elsewhere.xml"), std::chrono::seconds(0)));
}

// --check --user NAME: what that user cannot read or write fails the check,
// though root could.
TEST_F(IntercomdFixture, CheckAsTheServiceUserFindsWhatOnlyRootCouldDo) {
  // Only root can run intercomd as nobody or give files to nobody.
  if (!testing_support::CanRunAs(testing_support::kNobody, Bin("intercomd"))) GTEST_SKIP() << "needs root";
  // Lets nobody pass through the test directory to reach the files the cases name.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("own").c_str(), 0755), 0);
  // The own directory belongs to nobody, so everything placed in it can be written by the service
  // user.
  ASSERT_EQ(::chown(Path("own").c_str(), testing_support::kNobody, testing_support::kNobody), 0);
  const auto setting = [](const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\">" + value + "</setting>";
  };
  // Everything the agent writes is in a directory of nobody's.
  const std::string own =
      setting("state_file", Path("own/state.xml")) + setting("control_socket", Path("own/control.sock")) +
      setting("snapshot_dir", Path("own/snapshots")) + setting("tls_cert_dir", Path("own/tls"));
  // A case's mode is applied to world.xml to control who may read the world.
  struct Case {
    const char* name;
    std::string world;
    mode_t mode;
    std::string expected;  // empty: ok
  };
  // Each failing case appends a second setting of the same name after own; the expected message
  // names that later path, which points at a place only root can write.
  const std::vector<Case> cases = {
      {"all its own", World(kPanels, own), 0644, ""},
      {"a world only root reads", World(kPanels, own), 0600, "Permission denied by user nobody"},
      {"a state directory only root writes", World(kPanels, own + setting("state_file", Path("state.xml"))),
       0644, "setting state_file: its directory " + dir_ + " cannot be written by user nobody"},
      {"snapshots only root can store", World(kPanels, own + setting("snapshot_dir", Path("snapshots"))),
       0644, "setting snapshot_dir: " + Path("snapshots") + " cannot be made by user nobody"},
      {"a certificate directory only root can make",
       World(kPanels, own + setting("tls_cert_dir", Path("tls"))), 0644,
       "setting tls_cert_dir: \"" + Path("tls") + "\" is not a directory and cannot be made by user nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFile(Path("world.xml"), c.world);
    // With mode 0600 on a file made by root, only root can read the world.
    ASSERT_EQ(::chmod(Path("world.xml").c_str(), c.mode), 0);
    // Root passes every case, so each failure below comes from the user named with --user.
    auto asRoot = testing_support::Run({Bin("intercomd"), "--check", "--config", Path("world.xml")});
    EXPECT_EQ(asRoot.status, 0) << asRoot.err;
    auto asNobody = testing_support::Run(
        {Bin("intercomd"), "--check", "--user", "nobody", "--config", Path("world.xml")});
    EXPECT_EQ(asNobody.status, c.expected.empty() ? 0 : 2) << asNobody.err;
    // An empty expected string is found at position 0, so this check holds for the ok case by
    // itself, which the next check covers instead.
    EXPECT_NE(asNobody.err.find(c.expected), std::string::npos) << asNobody.err;
    if (c.expected.empty()) {
      EXPECT_NE(asNobody.out.find(": ok for user nobody"), std::string::npos);
    }
  }
  // An unknown user is refused with exit 2.
  EXPECT_EQ(testing_support::Run({Bin("intercomd"), "--check", "--user", "no-such-user"}).status, 2);
  // --user is refused with exit 2 when --check is not given.
  EXPECT_EQ(testing_support::Run({Bin("intercomd"), "--user", "nobody"}).status, 2);  // only with --check
}

TEST_F(IntercomdFixture, LogLevelNamesAreTakenInAnyCase) {
  // The world says Warn and the flag says TRACE, both in mixed case; TRACE lines in the log show
  // that the flag overrides the world.
  Start(World(kPanels, "<setting name=\"log_level\">Warn</setting>"), {"--log-level", "TRACE"});
  EXPECT_EQ(Ctl({"GET_TIMEOUT"}).status, 0);
  EXPECT_EQ(Stop(), 0) << Log();
  EXPECT_NE(Log().find(" TRACE "), std::string::npos);  // the flag's level is the one in force
}

TEST_F(IntercomdFixture, HelpAndVersion) {
  for (const char* program : {"intercomd", "intercomctl"}) {
    auto help = testing_support::Run({Bin(program), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
  }
  auto version = testing_support::Run({Bin("intercomd"), "--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 returns 0 only when the output starts with "intercomd ".
  EXPECT_EQ(version.out.rfind("intercomd ", 0), 0u);
  // Where intercomctl looks for intercomd.
  const std::string help = testing_support::Run({Bin("intercomctl"), "--help"}).out;
  // intercomctl's help must name both the environment variable and the default control socket it
  // looks at.
  EXPECT_NE(help.find("$INTERCOM_CONTROL"), std::string::npos);
  EXPECT_NE(help.find(qv::ConfigManager::DefaultOf("control_socket")), std::string::npos) << help;
  // With no command, intercomctl exits 2.
  EXPECT_EQ(testing_support::Run({Bin("intercomctl")}).status, 2);
  EXPECT_EQ(testing_support::Run({Bin("intercomctl"), "--control", Path("none.sock"), "GET_TIMEOUT"}).status,
            2);
}

}  // namespace

namespace {

// Stands in for the daemon: a listening Unix socket at |path|; returns -1 when bind or listen
// fails.
int ListenOn(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf cuts a path that is too long down to the size of sun_path and still ends it with a
  // NUL.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ::unlink(path.c_str());
  // The unlink first removes a socket left from an earlier listener, which would otherwise make
  // bind fail.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
    return -1;
  return fd;
}

// Something on the control socket that takes one request and answers
// |answer|, or closes before reading the request when |readRequest| is false.
void AnswerOnce(int listener, const std::string& answer, bool readRequest) {
  // Serves exactly one connection and returns quietly if accept fails.
  int client = ::accept(listener, nullptr, nullptr);
  if (client < 0) return;
  char buffer[4096];
  // Reads until intercomctl shuts down its side (recv returns 0) or fails, so the answer is sent
  // only after the whole request.
  while (readRequest && ::recv(client, buffer, sizeof buffer, 0) > 0) {
  }
  ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::close(client);
}

// intercomctl must exit 0 or 1 only on a whole, well-formed answer, and 2 with a message on
// anything else.
TEST_F(IntercomdFixture, IntercomctlTakesOnlyAWholeAnswerForOne) {
  struct Case {
    std::string answer;
    bool readRequest;
    int status;
  };
  // Status 2 for no answer, non-protocol text, an answer without its final newline, text after
  // NOREPLY, or an ERROR line; 0 for NOREPLY or REPLY with success; 1 for REPLY with fail.
  const Case cases[] = {
      {"", true, 2},  // died mid-request
      {"", false, 2},
      {"garbage", true, 2},
      {"HTTP/1.1 200 OK\r\n\r\n", true, 2},
      {"REPLY\n<success", true, 2},
      {"REPLY\n<success/>", true, 2},
      {"NOREPLY\nREPLY\n", true, 2},
      {"ERROR the state cannot be saved\n", true, 2},
      {"NOREPLY\n", true, 0},
      {"REPLY\n<success/>\n", true, 0},
      {"REPLY\n<fail>no</fail>\n", true, 1},
  };
  // One listener serves all the cases, one accepted connection per case.
  int listener = ListenOn(Path("control.sock"));
  ASSERT_GE(listener, 0);
  for (const Case& c : cases) {
    std::thread server(AnswerOnce, listener, c.answer, c.readRequest);
    auto result = Ctl({"CREATE_GROUP", "name=Upstairs"});
    server.join();
    EXPECT_EQ(result.status, c.status) << c.answer << "\n" << result.err;
    // stderr has text exactly when the status is 2.
    EXPECT_EQ(result.err.empty(), c.status != 2) << c.answer;
  }
  ::close(listener);
}

// Without --control, intercomctl takes ./var/intercomd.sock of the working
// directory only when nobody but the caller or root could have put it
// there; a socket named with --control is used as it is.
TEST_F(IntercomdFixture, IntercomctlTakesASocketItFoundOnlyWhenNobodyElseCouldHavePlantedIt) {
  // intercomctl tries the system's socket first, so its presence would hide the ./var socket under
  // test.
  if (::access("/run/intercom/control.sock", F_OK) == 0) GTEST_SKIP() << "the system's socket comes first";
  const bool root = ::geteuid() == 0;  // only root can hand a file to another user
  struct Case {
    const char* name;
    std::function<void(const std::string& var, const std::string& elsewhere)> plant;
    const char* refusal;  // null: used
  };
  // The first case plants nothing and must be used; every other case plants one thing that could
  // let another user substitute the socket, and intercomctl must refuse it.
  const Case cases[] = {
      {"a directory of the caller's", [](const std::string&, const std::string&) {}, nullptr},
      {"a world-writable sticky directory",
       [](const std::string& var, const std::string&) { ::chmod(var.c_str(), 01777); },
       "its directory ./var may be written by others"},
      {"a group-writable directory",
       [](const std::string& var, const std::string&) { ::chmod(var.c_str(), 0770); },
       "its directory ./var may be written by others"},
      {"a link to a socket elsewhere",
       [](const std::string& var, const std::string& elsewhere) {
         ::rename((var + "/intercomd.sock").c_str(), (elsewhere + "/intercomd.sock").c_str());
         ::symlink((elsewhere + "/intercomd.sock").c_str(), (var + "/intercomd.sock").c_str());
       },
       "it is a link"},
      {"a directory that is a link",
       [](const std::string& var, const std::string& elsewhere) {
         ::rename(var.c_str(), (elsewhere + "/var").c_str());
         ::symlink((elsewhere + "/var").c_str(), var.c_str());
       },
       "its directory ./var is a link"},
      {"another user's socket",
       [](const std::string& var, const std::string&) {
         ::lchown((var + "/intercomd.sock").c_str(), testing_support::kNobody, testing_support::kNobody);
       },
       "it belongs to user 65534"},
      {"another user's directory",
       [](const std::string& var, const std::string&) {
         ::chown(var.c_str(), testing_support::kNobody, testing_support::kNobody);
       },
       "its directory ./var belongs to user 65534"},
  };
  // The index gives each case its own working directory and its own elsewhere directory.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases named for another user need chown, which only root can do.
    if (!root && std::string(c.name).find("another user") != std::string::npos) continue;
    const std::string dir = Path("cwd" + std::to_string(++index));
    const std::string var = dir + "/var";
    const std::string elsewhere = Path("elsewhere" + std::to_string(index));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(var.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // The socket is created before plant runs so there is a file to move, link or give away.
    const int listener = ListenOn(var + "/intercomd.sock");
    ASSERT_GE(listener, 0);
    c.plant(var, elsewhere);
    std::thread server;
    // Only a case that must be used gets a server; a refused one must never connect.
    if (!c.refusal) server = std::thread(AnswerOnce, listener, "NOREPLY\n", true);
    // env -u removes INTERCOM_CONTROL so intercomctl finds its socket on its own, and -C runs it
    // from |dir|, where ./var lives.
    auto result = testing_support::Run(
        {"/usr/bin/env", "-u", "INTERCOM_CONTROL", "-C", dir, Bin("intercomctl"), "GET_TIMEOUT"});
    if (server.joinable()) server.join();
    if (c.refusal) {
      EXPECT_EQ(result.status, 2);
      EXPECT_NE(result.err.find("not using the control socket ./var/intercomd.sock"), std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
      // A zero-timeout poll on the listener finds no pending connection only if intercomctl never
      // connected.
      pollfd pending{listener, POLLIN, 0};
      EXPECT_EQ(::poll(&pending, 1, 0), 0);  // never asked

      // Named, it is the user's choice.
      server = std::thread(AnswerOnce, listener, "NOREPLY\n", true);
      result = testing_support::Run({"/usr/bin/env", "-C", dir, Bin("intercomctl"), "--control",
                                     "./var/intercomd.sock", "GET_TIMEOUT"});
      server.join();
    }
    // Every case ends with exit 0: at once when used, or after the retry with --control when
    // refused.
    EXPECT_EQ(result.status, 0) << result.err;
    ::close(listener);
  }
}

// Connects to |path| and returns the descriptor, or -1 after closing it when the connect fails.
int ConnectTo(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True while nothing was answered on |fd| and it is still open.
bool Unanswered(int fd) {
  // A poll with zero timeout returns 0 only while no data has arrived and the peer has not closed;
  // a close counts as readable.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

TEST_F(IntercomdFixture, IdleControlClientsDoNotHoldUpOthersUpToALimit) {
  Start(World(kPanels));
  std::vector<int> idle;
  // Three connections that never send a request.
  for (int i = 0; i < 3; ++i) idle.push_back(ConnectTo(Path("control.sock")));
  // The request must be served while the three idle connections are still open.
  auto timeout = Ctl({"GET_TIMEOUT"});
  EXPECT_EQ(timeout.status, 0) << timeout.err;
  // Served while the idle ones still wait: nobody had to be cut off first.
  for (int fd : idle) EXPECT_TRUE(Unanswered(fd));

  // Far more than the daemon serves at once: the rest are turned away, not
  // queued, and so is the next one.
  for (int i = 0; i < 40; ++i) idle.push_back(ConnectTo(Path("control.sock")));
  // All connects succeeded, so a turn-away must come from the daemon and not from the kernel's
  // backlog.
  ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
  // The next client beyond the limit gets an error at once and is not put in a queue.
  auto turnedAway = Ctl({"GET_TIMEOUT"});
  EXPECT_EQ(turnedAway.status, 2);
  EXPECT_NE(turnedAway.err.find("too many control clients"), std::string::npos) << turnedAway.err;
  // At least 43 - 16 = 27 of the 43 idle connections must have been answered or closed, so at most
  // 16 are still held open.
  EXPECT_GE(std::count_if(idle.begin(), idle.end(), [](int fd) { return !Unanswered(fd); }), 43 - 16);

  for (int fd : idle) ::close(fd);
  EXPECT_EQ(Stop(), 0) << Log();
}

// One request on a connection of its own; what came back.
std::string Exchange(const std::string& path, const std::string& request) {
  // Sends the whole request on a new connection, then shuts down writing so the daemon sees the
  // end of the request.
  int fd = ConnectTo(path);
  if (fd < 0) return "(no connection)";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  // Reads until the daemon closes, so everything it answered is collected.
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

TEST_F(IntercomdFixture, GarbageOnTheControlSocketGetsAnErrorAndHarmsNothing) {
  Start(World(kPanels));
  const std::string before = Ctl({"state"}).out;
  // Binary bytes (the explicit length keeps the leading NUL), an HTTP request, unknown and
  // malformed ops, DTMF tones with an encoded newline, a DTMF request with no aor, a command with
  // a newline, nested entity definitions, an unclosed tag and 5 MiB of '<'.
  const std::string garbage[] = {
      std::string("\0\xff\xfe\x01binary", 10),
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "<control op=\"nonsense\"/>",
      "<control op=\"event\" name=\"no-such-event\"/>",
      "<control op=\"event\" name=\"ip-changed\"/>",
      "<control op=\"dtmf\" aor=\"1001@192.168.1.20\" tones=\"1&#10;api hangup\"/>",
      "<control op=\"dtmf\" tones=\"1\"/>",
      "<message><command>NO_SUCH\nCOMMAND</command></message>",
      "<!DOCTYPE a [<!ENTITY b \"bbbbbbbb\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><a>&c;&c;&c;</a>",
      "<unclosed",
      std::string(5 * 1024 * 1024, '<'),
  };
  for (const std::string& request : garbage) {
    std::string answer = Exchange(Path("control.sock"), request);
    // Every one must get an answer that starts with "ERROR ".
    EXPECT_EQ(answer.rfind("ERROR ", 0), 0u) << request.substr(0, 60) << " -> " << answer;
    // The only newline is the last character, so the error is exactly one line.
    EXPECT_EQ(answer.find('\n'), answer.size() - 1) << answer;  // one line
  }
  // The state afterwards matches the state before, and the daemon still answers.
  EXPECT_EQ(Ctl({"state"}).out, before);
  EXPECT_EQ(Ctl({"GET_TIMEOUT"}).status, 0);
  EXPECT_EQ(Stop(), 0) << Log();
}

TEST_F(IntercomdFixture, SigtermIsNotHeldUpByASlowControlClient) {
  Start(World(kPanels));
  int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Path("control.sock").c_str());
  // A raw connection over which a request is sent that never completes.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::atomic<bool> go{true};
  std::atomic<int> sent{0};
  // Sends a single '<' every 100 ms, so the daemon keeps reading an unfinished request.
  std::thread trickle([&] {
    while (go) {
      sent += ::send(client, "<", 1, MSG_NOSIGNAL) == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The server is reading it now: it has taken in what was sent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int unread = -1;
  // SIOCOUTQ gives the bytes still queued on the client's side; 0 after at least one send means
  // the daemon has taken them in.
  while ((sent == 0 || ::ioctl(client, SIOCOUTQ, &unread) != 0 || unread != 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(unread, 0);
  // SIGTERM must still end the daemon with exit 0 within 20 seconds while the client keeps
  // sending.
  EXPECT_EQ(daemon_->Stop(SIGTERM, std::chrono::seconds(20)), 0) << Log();
  // The trickle is stopped only after the daemon has exited, so the slow client was present
  // throughout the stop.
  go = false;
  trickle.join();
  ::close(client);
}

TEST_F(IntercomdFixture, AStateThatCannotBeReadIsNeitherIgnoredNorReplaced) {
  // A directory where the state file should be: reading it fails.
  ASSERT_EQ(::mkdir(Path("state.xml").c_str(), 0700), 0);
  testing_support::WriteFile(Path("world.xml"), World(kPanels));
  // A state path that cannot be read stops the start with exit 2 and is never treated as a first
  // start.
  auto result = testing_support::Run({Bin("intercomd"), "--config", Path("world.xml")});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("cannot read the state file"), std::string::npos) << result.err;
  struct stat info;
  ASSERT_EQ(::stat(Path("state.xml").c_str(), &info), 0);
  // The directory is still there: the daemon did not replace it with a fresh state.
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(IntercomdFixture, AControlPathThatIsNotASocketIsLeftAlone) {
  // A regular file sits where the control socket would be created.
  testing_support::WriteFile(Path("control.sock"), "precious");
  testing_support::WriteFile(Path("world.xml"), World(kPanels));
  auto result = testing_support::Run({Bin("intercomd"), "--config", Path("world.xml")});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("is not a socket"), std::string::npos) << result.err;
  // The daemon refused with exit 2 and left the file's content untouched.
  EXPECT_EQ(testing_support::ReadFile(Path("control.sock")), "precious");
  // The refusal came before the agent was loaded.
  EXPECT_EQ(result.err.find("loaded agent"), std::string::npos);  // refused before the agent started
}

}  // namespace
