#include "fsemu/ScriptRunner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "esl/Connection.h"
#include "support/EslTestSupport.h"
#include "support/TempDir.h"

namespace {

using Outcome = fsemu::ScriptRunner::Outcome;
using esl::Status;

constexpr int kWait = 5000;

class ScriptRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    ASSERT_EQ(client_.Connect("127.0.0.1", server_.Port(), "", "TideRun", kWait), Status::Success);
    ASSERT_EQ(client_.Events(esl::EventFormat::Json, "ALL"), Status::Success);
  }

  Outcome Run(const std::string& line) {
    std::string message;
    return runner_.RunLine(line, &message);
  }

  std::string NextBody() {
    std::unique_ptr<esl::Event> event;
    EXPECT_EQ(client_.RecvEventTimed(kWait, true, &event), Status::Success);
    return event ? event->Body() : "";
  }

  fsemu::EslServer server_;
  esl::Connection client_{[] { return std::chrono::steady_clock::now(); }};
  std::vector<int> sleeps_;
  bool keep_sleeping_ = true;
  fsemu::ScriptRunner runner_{server_, std::string(INTERCOM_SOURCE_DIR) + "/tests/unit/esl/data/esl",
                              [this](int ms) {
                                sleeps_.push_back(ms);
                                return keep_sleeping_;
                              }};
};

TEST_F(ScriptRunnerTest, EmitsEventsFromFilesLinesAndRawText) {
  EXPECT_EQ(Run("  # a comment"), Outcome::Continue);
  EXPECT_EQ(Run(""), Outcome::Continue);
  EXPECT_EQ(Run("wait-client 1000"), Outcome::Continue);

  EXPECT_EQ(Run("event events/0002-STARTUP.raw"), Outcome::Continue);
  EXPECT_EQ(NextBody(), esltest::CaptureJson(esltest::ReadData("esl/events/0002-STARTUP.raw")));

  EXPECT_EQ(Run(R"(json {"Event-Name":"HEARTBEAT","Up-Time":"0 years"})"), Outcome::Continue);
  EXPECT_EQ(NextBody(), R"({"Event-Name":"HEARTBEAT","Up-Time":"0 years"})");

  EXPECT_EQ(Run(R"(raw Content-Length: 2\nContent-Type: text/event-json\n\n{})"), Outcome::Continue);
  EXPECT_EQ(NextBody(), "{}");

  EXPECT_EQ(Run("api-reply version = 1.0\\n"), Outcome::Continue);
  ASSERT_EQ(client_.Send("api version\n\n"), Status::Success);
  EXPECT_EQ(NextBody(), "1.0\n");
}

TEST_F(ScriptRunnerTest, SleepShutdownAndQuit) {
  EXPECT_EQ(Run("sleep 25"), Outcome::Continue);
  keep_sleeping_ = false;
  EXPECT_EQ(Run("sleep 5"), Outcome::Quit) << "an interrupted sleep ends the run";
  EXPECT_EQ(sleeps_, (std::vector<int>{25, 5}));

  EXPECT_EQ(Run("refuse on"), Outcome::Continue);
  EXPECT_EQ(Run("refuse off"), Outcome::Continue);
  EXPECT_EQ(Run("shutdown"), Outcome::Continue);
  std::unique_ptr<esl::Event> event;
  EXPECT_EQ(client_.RecvEventTimed(kWait, true, &event), Status::Success);  // SHUTDOWN
  EXPECT_EQ(client_.RecvEventTimed(kWait, true, &event), Status::Disconnected);
  EXPECT_EQ(Run("quit"), Outcome::Quit);
}

TEST_F(ScriptRunnerTest, DropOnApiCutsTheConnectionInsteadOfAnswering) {
  EXPECT_EQ(Run("drop-on-api 1"), Outcome::Continue);
  ASSERT_EQ(client_.Send("api reloadacl\n\n"), Status::Success);
  std::unique_ptr<esl::Event> event;
  EXPECT_EQ(client_.RecvEventTimed(kWait, true, &event), Status::Disconnected);
  EXPECT_FALSE(event);
  ASSERT_FALSE(server_.Commands().empty());
  EXPECT_EQ(server_.Commands().back().line, "api reloadacl");
  EXPECT_TRUE(server_.Commands().back().dropped);
}

TEST_F(ScriptRunnerTest, BadLinesAreErrors) {
  for (const char* line : {"sleep", "sleep soon", "sleep -5", "wait-client x", "event",
                           "event no/such/file.json", "json [1]", "json {", "api-reply version",
                           "refuse maybe", "drop-on-api", "drop-on-api x", "drop-on-api 2 y", "frobnicate"}) {
    std::string message;
    EXPECT_EQ(runner_.RunLine(line, &message), Outcome::Error) << line;
    EXPECT_FALSE(message.empty()) << line;
  }
  EXPECT_TRUE(sleeps_.empty());
}

// The executable, run as a user would.
std::string Fsemu() {
  return std::string(INTERCOM_BINARY_DIR) + "/tools/fsemu/fsemu";
}

int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FsemuCli, UsageAndExitCodes) {
  struct Case {
    std::string args;
    int code;
  };
  const Case cases[] = {
      {"--help", 0},
      {"esl --help", 0},
      {"xml-curl --help", 0},
      {"", 2},
      {"frobnicate", 2},
      {"esl --port", 2},
      {"esl --port 99999", 2},
      {"esl --nonsense", 2},
      {"xml-curl", 2},
      {"xml-curl --section nowhere", 2},
      {"xml-curl --section directory", 2},
      {"xml-curl --section directory --action sip_auth --user 1001", 2},
      {"xml-curl --section dialplan --from nobody", 2},
      {"xml-curl --section configuration --key-value acl.conf --field novalue", 2},
      {"xml-curl --section configuration --key-value acl.conf --url http://127.0.0.1:1/", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RunCommand(Fsemu() + " " + c.args), c.code) << c.args;
}

TEST(FsemuCli, XmlCurlPostsAndPrintsTheAnswer) {
  esltest::CaptureHttpServer server;
  std::string output;
  ASSERT_EQ(RunCommand(Fsemu() + " xml-curl --url http://127.0.0.1:" + std::to_string(server.Port()) +
                           "/ --section directory --action sip_auth --user 1001 --domain 10.0.0.5"
                           " --user-agent 'Door Station' --field ip=10.0.0.9 --field extra=a\\ b",
                       &output),
            0)
      << output;
  EXPECT_EQ(output, "<document type=\"freeswitch/xml\"></document>\n");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = requests[0].substr(requests[0].find("\r\n\r\n") + 4);
  EXPECT_EQ(body.rfind("hostname=vm&section=directory&tag_name=domain&key_name=name&key_value=10.0.0.5&", 0),
            0u);
  EXPECT_NE(body.find("&action=sip_auth&sip_profile=internal&sip_user_agent=Door%20Station&"),
            std::string::npos);
  EXPECT_NE(body.find("&user=1001&domain=10.0.0.5&ip=10.0.0.9&extra=a%20b"), std::string::npos);

  esltest::CaptureHttpServer missing("404 Not Found", "no");
  EXPECT_EQ(RunCommand(Fsemu() + " xml-curl --url http://127.0.0.1:" + std::to_string(missing.Port()) +
                       "/ --section dialplan --from 1001@10.0.0.5 --to 1002@10.0.0.5"),
            1);
}

TEST(FsemuCli, EslServesAScript) {
  const testing_support::TempDir temp("fsemu-cli");
  const std::string script = temp.Path("test.script");
  {
    std::ofstream file(script);
    file << "wait-client 5000\n"
         << "event " << INTERCOM_SOURCE_DIR << "/tests/unit/esl/data/esl/events/0002-STARTUP.raw\n"
         << "shutdown\nquit\n";
  }
  FILE* child = ::popen((Fsemu() + " esl --port 0 --script " + script + " 2>&1").c_str(), "r");
  ASSERT_NE(child, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), child), nullptr);
  const std::string banner = line;
  ASSERT_EQ(banner.rfind("fsemu: event socket on 127.0.0.1:", 0), 0u) << banner;
  const int port = std::stoi(banner.substr(banner.rfind(':') + 1));

  esl::Connection client([] { return std::chrono::steady_clock::now(); });
  // The script may run before the subscription: then only the notice comes.
  ASSERT_EQ(client.Connect("127.0.0.1", port, "", "TideRun", kWait), Status::Success);
  client.Events(esl::EventFormat::Json, "STARTUP SHUTDOWN");
  Status status;
  std::unique_ptr<esl::Event> event;
  while ((status = client.RecvEventTimed(kWait, true, &event)) == Status::Success) {
  }
  EXPECT_EQ(status, Status::Disconnected);

  std::string rest;
  size_t n;
  while ((n = std::fread(line, 1, sizeof(line), child)) > 0) rest.append(line, n);
  const int code = ::pclose(child);
  EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << rest;
  EXPECT_NE(rest.find("[1] auth TideRun"), std::string::npos) << rest;
  std::remove(script.c_str());
}

// --record appends one line per command as it arrives; a second run adds
// to the same file, told apart by its process id.
TEST(FsemuCli, EslRecordsEveryCommandOnOneLine) {
  const testing_support::TempDir temp("fsemu-record");
  const std::string script = temp.Path("test.script");
  const std::string record = temp.Path("received.txt");
  {
    std::ofstream file(script);
    file << "wait-client 5000\nsleep 200\nquit\n";
  }
  std::vector<std::string> pids;
  for (int run = 0; run < 2; ++run) {
    FILE* child = ::popen(
        (Fsemu() + " esl --port 0 --script " + script + " --record " + record + " 2>&1").c_str(), "r");
    ASSERT_NE(child, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), child), nullptr);
    const std::string banner = line;
    ASSERT_EQ(banner.rfind("fsemu: event socket on 127.0.0.1:", 0), 0u) << banner;
    esl::Connection client([] { return std::chrono::steady_clock::now(); });
    ASSERT_EQ(
        client.Connect("127.0.0.1", std::stoi(banner.substr(banner.rfind(':') + 1)), "", "TideRun", kWait),
        Status::Success);
    EXPECT_EQ(client.Execute("api status\n\n"), Status::Success);
    auto info = esl::Event::Create(esl::EventType::SEND_INFO);
    info->AddHeader("profile", "commserver");
    info->SetBody("one\ntwo \\ three");
    EXPECT_EQ(client.SendEvent(*info), Status::Success);
    while (std::fgets(line, sizeof(line), child)) {
    }
    ::pclose(child);
  }

  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string pid = lines[i].substr(0, lines[i].find(' '));
    if (i % 3 == 0) pids.push_back(pid);
    EXPECT_EQ(pid, pids.back());
    const std::string rest = lines[i].substr(pid.size() + 1);
    const std::string expected[] = {"1 1 auth TideRun", "2 1 api status",
                                    "3 1 sendevent SEND_INFO | one\\ntwo \\\\ three"};
    EXPECT_EQ(rest, expected[i % 3]);
  }
  EXPECT_NE(pids[0], pids[1]);
}

}  // namespace
