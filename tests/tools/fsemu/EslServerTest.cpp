#include "fsemu/EslServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "esl/Connection.h"
#include "support/EslTestSupport.h"

namespace {

using esl::Event;
using esl::EventFormat;
using esl::Status;

constexpr int kWait = 5000;

std::string MaskUuids(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_replace(text, uuid, "<uuid>");
}

bool HasBlankLine(const std::string& in) {
  return in.find("\n\n") != std::string::npos;
}

class EslServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.LastError(); }

  // A raw client past the greeting and, unless told otherwise, past auth.
  esltest::TestSocket RawClient(bool authenticate = true) {
    esltest::TestSocket socket = esltest::TestSocket::ConnectTo(server_.Port());
    EXPECT_EQ(socket.Read(28, kWait), "Content-Type: auth/request\n\n");
    if (authenticate) {
      socket.Send("auth TideRun\n\n");
      EXPECT_EQ(socket.ReadUntil(HasBlankLine, kWait),
                "Content-Type: command/reply\nReply-Text: +OK accepted\n\n");
    }
    return socket;
  }

  std::unique_ptr<esl::Connection> Subscriber(EventFormat format, const std::string& events) {
    auto connection = std::make_unique<esl::Connection>([] { return std::chrono::steady_clock::now(); });
    EXPECT_EQ(connection->Connect("127.0.0.1", server_.Port(), "", "TideRun", kWait), Status::Success);
    EXPECT_EQ(connection->Events(format, events), Status::Success);
    return connection;
  }

  fsemu::EslServer server_;
};

// Each captured exchange replayed against the stand-in gives the captured
// answer byte for byte (UUIDs aside).
TEST_F(EslServerTest, ReplaysTheCapturedExchanges) {
  server_.SetUnknownApiIsError(true);
  struct Case {
    const char* name;
    bool authenticate;
  };
  const Case cases[] = {
      {"02-auth-ok", false},
      {"03-subscribe-json-list", true},
      {"04-subscribe-json-custom", true},
      {"08-subscribe-unknown-only", true},
      {"12-unknown-command", true},
      {"13-api-version", true},
      {"15-api-hostname", true},
      {"18-api-unknown", true},
      {"20-bgapi-status", true},
      {"25-sendevent-SEND_INFO", true},
      {"31-api-xml_flush_cache-bare", true},
      {"38-noauth-api-before-auth", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = esltest::ReadData(std::string("esl/exchanges/") + c.name + ".c2s.raw");
    const std::string expected = esltest::ReadData(std::string("esl/exchanges/") + c.name + ".s2c.raw");
    esltest::TestSocket socket = RawClient(c.authenticate);
    ASSERT_TRUE(socket.Send(sent));
    EXPECT_EQ(MaskUuids(socket.Read(expected.size(), kWait)), MaskUuids(expected));
    EXPECT_EQ(socket.Read(1, 50), "") << "nothing more";
  }
}

TEST_F(EslServerTest, WrongPasswordGetsErrNoticeAndClose) {
  esltest::TestSocket socket = RawClient(false);
  socket.Send("auth wrong\n\n");
  const std::string reply = socket.ReadUntil([](const std::string&) { return false; }, kWait);
  EXPECT_TRUE(socket.PeerClosed());
  EXPECT_EQ(reply.rfind("Content-Type: command/reply\nReply-Text: -ERR invalid\n\n"
                        "Content-Type: text/disconnect-notice\nContent-Length: ",
                        0),
            0u)
      << reply;
  EXPECT_TRUE(server_.WaitForClientCount(0, kWait));
}

TEST_F(EslServerTest, EmitsTheCapturedEventsByteForByte) {
  esltest::TestSocket socket = RawClient();
  socket.Send("event json ALL\n\n");
  socket.ReadUntil(HasBlankLine, kWait);
  for (const char* name : {"0002-STARTUP.raw", "0014-CUSTOM-sofia__register.raw", "0046-RECV_INFO.raw",
                           "0049-CHANNEL_HANGUP.raw", "9002-SHUTDOWN.raw"}) {
    const std::string capture = esltest::ReadData(std::string("esl/events/") + name);
    ASSERT_EQ(server_.EmitJson(esltest::CaptureJson(capture)), 1) << name;
    EXPECT_EQ(socket.Read(capture.size(), kWait), capture) << name;
  }
  EXPECT_EQ(server_.EmitJson("[1]"), -1);
  EXPECT_EQ(server_.EmitJson("{"), -1);
}

TEST_F(EslServerTest, EmitEventFramesLikeTheSwitch) {
  esltest::TestSocket socket = RawClient();
  socket.Send("event json RECV_INFO\n\n");
  socket.ReadUntil(HasBlankLine, kWait);
  ASSERT_EQ(server_.EmitEvent({{"Event-Name", "RECV_INFO"},
                               {"variable_DP_MATCH", "ARRAY::1002|:1002"},
                               {"Quote", "a\"b\\c\r\n\x01"}},
                              "hi\n"),
            1);
  const std::string json =
      R"({"Event-Name":"RECV_INFO","variable_DP_MATCH":["1002","1002"],"Quote":"a\"b\\c\r\n\u0001",)"
      R"("Content-Length":"3","_body":"hi\n"})";
  EXPECT_EQ(socket.ReadUntil([&](const std::string& in) { return in.size() >= json.size() + 50; }, kWait),
            "Content-Length: " + std::to_string(json.size()) + "\nContent-Type: text/event-json\n\n" + json);
}

TEST_F(EslServerTest, DeliversOnlySubscribedEvents) {
  auto channel = Subscriber(EventFormat::Json, "CHANNEL_CREATE NO_SUCH_EVENT CUSTOM sofia::register");
  auto everything = Subscriber(EventFormat::Json, "ALL");
  auto custom = Subscriber(EventFormat::Json, "CUSTOM");
  struct Case {
    esl::HeaderList headers;
    int delivered;
  };
  const Case cases[] = {
      {{{"Event-Name", "CHANNEL_CREATE"}}, 2},
      {{{"Event-Name", "CHANNEL_STATE"}}, 1},
      {{{"Event-Subclass", "sofia::register"}, {"Event-Name", "CUSTOM"}}, 3},
      {{{"Event-Subclass", "sofia::gateway_state"}, {"Event-Name", "CUSTOM"}}, 2},
      {{{"Event-Name", "NOT_AN_EVENT"}}, 1},
      {{{"Unique-ID", "no name"}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(server_.EmitEvent(c.headers), c.delivered) << c.headers[0].second;

  std::vector<std::string> names;
  std::unique_ptr<Event> event;
  while (channel->RecvEventTimed(200, true, &event) == Status::Success) {
    const auto decoded = Event::FromJson(event->Body());
    ASSERT_TRUE(decoded);
    names.push_back(decoded->HeaderOr("Event-Subclass", decoded->HeaderOr("Event-Name")));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"CHANNEL_CREATE", "sofia::register"}));
}

TEST_F(EslServerTest, PlainAndXmlSubscribersGetTheirFormat) {
  auto plain = Subscriber(EventFormat::Plain, "RECV_INFO");
  auto xml = Subscriber(EventFormat::Xml, "RECV_INFO");
  const std::string json = esltest::CaptureJson(esltest::ReadData("esl/events/0046-RECV_INFO.raw"));
  ASSERT_EQ(server_.EmitJson(json), 2);

  std::unique_ptr<Event> event;
  ASSERT_EQ(plain->RecvEventTimed(kWait, true, &event), Status::Success);
  EXPECT_EQ(event->HeaderOr("Content-Type"), "text/event-plain");
  EXPECT_NE(event->Body().find("Channel-Name: sofia/internal/1001%40127.0.0.1\n"), std::string::npos)
      << "plain values are URL-encoded";
  const auto decoded = Event::FromPlain(event->Body());
  const auto original = Event::FromJson(json);
  ASSERT_TRUE(decoded && original);
  EXPECT_EQ(decoded->CopyHeaders(), original->CopyHeaders());
  EXPECT_EQ(decoded->Body(), "hello-from-1001\r\n");

  ASSERT_EQ(xml->RecvEventTimed(kWait, true, &event), Status::Success);
  EXPECT_EQ(event->HeaderOr("Content-Type"), "text/event-xml");
  EXPECT_NE(event->Body().find("<Event-Name>RECV_INFO</Event-Name>"), std::string::npos);
}

TEST_F(EslServerTest, RecordsCommandsPerConnectionInOrder) {
  auto first = Subscriber(EventFormat::Json, "CHANNEL_CREATE");
  auto second = Subscriber(EventFormat::Plain, "API");
  ASSERT_EQ(first->Send("api sofia profile external rescan \n\n"), Status::Success);
  auto info = Event::Create(esl::EventType::SEND_INFO);
  info->AddHeader("profile", "commserver");
  info->SetBody("x");
  ASSERT_EQ(second->SendEvent(*info), Status::Success);
  ASSERT_TRUE(server_.WaitFor(
      [](const std::vector<fsemu::EslCommand>& commands) {
        return std::any_of(commands.begin(), commands.end(),
                           [](const auto& c) { return c.line.rfind("api sofia", 0) == 0; });
      },
      kWait));

  const auto one = server_.Commands(1);
  const auto two = server_.Commands(2);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].line, "auth TideRun");
  EXPECT_EQ(one[1].line, "event json CHANNEL_CREATE");
  EXPECT_EQ(one[2].line, "api sofia profile external rescan ");
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[1].line, "event plain API");
  EXPECT_EQ(two[2].line, "sendevent SEND_INFO");
  EXPECT_EQ(two[2].headers, (esl::HeaderList{{"profile", "commserver"}, {"Content-Length", "1"}}));
  EXPECT_EQ(two[2].body, "x");
  EXPECT_EQ(server_.Commands().size(), 6u);
  EXPECT_TRUE(server_.WaitForCommands(6, 0));
  EXPECT_FALSE(server_.WaitForCommands(7, 50));
  server_.ClearCommands();
  EXPECT_TRUE(server_.Commands().empty());
}

TEST_F(EslServerTest, ApiRepliesByLongestPrefix) {
  server_.SetApiReply("sofia", "A");
  server_.SetApiReply("sofia profile", "B");
  auto connection = Subscriber(EventFormat::Json, "HEARTBEAT");
  struct Case {
    const char* command;
    bool unknown_is_error;
    const char* body;
  };
  const Case cases[] = {
      {"sofia profile internal rescan", false, "B"},
      {"sofia profile", false, "B"},
      {"sofia status", false, "A"},
      {"sofiax", false, "+OK\n"},
      {"sofiax", true, "-ERR sofiax Command not found!\n"},
      {"reloadacl", true, "-ERR reloadacl Command not found!\n"},
      {"hostname", true, "vm"},
  };
  for (const auto& c : cases) {
    server_.SetUnknownApiIsError(c.unknown_is_error);
    ASSERT_EQ(connection->Send(std::string("api ") + c.command + "\n\n"), Status::Success);
    std::unique_ptr<Event> reply;
    ASSERT_EQ(connection->RecvEventTimed(kWait, true, &reply), Status::Success);
    EXPECT_EQ(reply->HeaderOr("Content-Type"), "api/response");
    EXPECT_EQ(reply->Body(), c.body) << c.command;
  }
}

TEST_F(EslServerTest, BgapiAndApiFireTheirEvents) {
  server_.SetApiReply("status", "UP 0 years\n");
  auto connection = Subscriber(EventFormat::Json, "BACKGROUND_JOB API");
  ASSERT_EQ(connection->Send("bgapi status\n\n"), Status::Success);
  std::unique_ptr<Event> reply;
  std::unique_ptr<Event> job;
  ASSERT_EQ(connection->RecvEventTimed(kWait, true, &reply), Status::Success);
  ASSERT_EQ(connection->RecvEventTimed(kWait, true, &job), Status::Success);
  const auto decoded = Event::FromJson(job->Body());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Type(), esl::EventType::BACKGROUND_JOB);
  EXPECT_EQ(decoded->HeaderOr("Job-UUID"), reply->HeaderOr("Job-UUID"));
  EXPECT_EQ(decoded->HeaderOr("Job-Command"), "status");
  EXPECT_EQ(decoded->Body(), "UP 0 years\n");
  EXPECT_EQ(decoded->HeaderOr("Content-Length"), "11");

  ASSERT_EQ(connection->Send("api show calls\n\n"), Status::Success);
  ASSERT_EQ(connection->RecvEventTimed(kWait, true, &reply), Status::Success);
  EXPECT_EQ(reply->HeaderOr("Content-Type"), "api/response");
  std::unique_ptr<Event> api;
  ASSERT_EQ(connection->RecvEventTimed(kWait, true, &api), Status::Success);
  const auto api_event = Event::FromJson(api->Body());
  ASSERT_TRUE(api_event);
  EXPECT_EQ(api_event->HeaderOr("API-Command"), "show");
  EXPECT_EQ(api_event->HeaderOr("API-Command-Argument"), "calls");
}

TEST_F(EslServerTest, NoeventsStopsDelivery) {
  esltest::TestSocket socket = RawClient();
  socket.Send("event json CHANNEL_CREATE\n\nnoevents\n\n");
  EXPECT_EQ(
      socket.ReadUntil(
          [](const std::string& in) { return in.find("no longer listening") != std::string::npos; }, kWait),
      "Content-Type: command/reply\nReply-Text: +OK event listener enabled json\n\n"
      "Content-Type: command/reply\nReply-Text: +OK no longer listening for events\n\n");
  EXPECT_EQ(server_.EmitEvent({{"Event-Name", "CHANNEL_CREATE"}}), 0);
}

TEST_F(EslServerTest, RefuseStopAndRestart) {
  server_.SetRefuseConnections(true);
  esltest::TestSocket refused = esltest::TestSocket::ConnectTo(server_.Port());
  EXPECT_TRUE(refused.WaitClosed(kWait));
  EXPECT_EQ(server_.ClientCount(), 0u);
  server_.SetRefuseConnections(false);

  auto connection = Subscriber(EventFormat::Json, "ALL");
  ASSERT_TRUE(server_.WaitForClientCount(1, kWait));
  const int port = server_.Port();
  server_.Stop();
  EXPECT_FALSE(server_.Running());
  EXPECT_EQ(server_.ClientCount(), 0u);
  EXPECT_EQ(server_.EmitEvent({{"Event-Name", "STARTUP"}}), 0) << "nothing to send to";
  EXPECT_EQ(connection->RecvEventTimed(kWait, true, nullptr), Status::Disconnected);

  ASSERT_TRUE(server_.Start()) << server_.LastError();
  EXPECT_TRUE(server_.Start()) << "a second start does nothing";
  EXPECT_EQ(server_.Port(), port);
  connection = Subscriber(EventFormat::Json, "ALL");
  ASSERT_TRUE(server_.WaitForClient(kWait));
  EXPECT_EQ(server_.Commands().back().connection, 2)
      << "numbers go on across restarts; refused clients get none";
}

// A switch dying between reading an api command and answering it: earlier
// replies arrive, that command gets none, and it is recorded as dropped.
TEST_F(EslServerTest, DropOnApiCommandClosesInsteadOfAnswering) {
  server_.DropOnApiCommand(2, 2);
  auto first = Subscriber(EventFormat::Json, "HEARTBEAT");
  ASSERT_EQ(first->Send("api one\n\n"), Status::Success);
  ASSERT_EQ(first->Send("api two\n\n"), Status::Success);
  std::unique_ptr<Event> reply;
  ASSERT_EQ(first->RecvEventTimed(kWait, true, &reply), Status::Success);
  EXPECT_EQ(reply->HeaderOr("Content-Type"), "api/response");
  EXPECT_EQ(first->RecvEventTimed(kWait, true, &reply), Status::Disconnected);
  EXPECT_FALSE(reply);

  // Counting starts over on the next connection; non-api commands do not count.
  auto second = Subscriber(EventFormat::Json, "HEARTBEAT");
  ASSERT_EQ(second->Send("api three\n\n"), Status::Success);
  ASSERT_EQ(second->Send("api four\n\n"), Status::Success);
  EXPECT_EQ(second->RecvEventTimed(kWait, true, &reply), Status::Success);
  EXPECT_EQ(second->RecvEventTimed(kWait, true, &reply), Status::Disconnected);

  // Two drops in all: the third connection is answered.
  auto third = Subscriber(EventFormat::Json, "HEARTBEAT");
  for (const char* command : {"api five\n\n", "api six\n\n"}) {
    ASSERT_EQ(third->Send(command), Status::Success);
    ASSERT_EQ(third->RecvEventTimed(kWait, true, &reply), Status::Success);
    EXPECT_EQ(reply->HeaderOr("Content-Type"), "api/response");
  }

  std::vector<std::string> dropped;
  std::vector<std::string> answered;
  for (const auto& command : server_.Commands()) {
    if (command.line.rfind("api ", 0) == 0) (command.dropped ? dropped : answered).push_back(command.line);
  }
  EXPECT_EQ(dropped, (std::vector<std::string>{"api two", "api four"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"api one", "api three", "api five", "api six"}));
}

// Late and missing replies keep command order: what a client sends after
// a delayed command waits for it; a missing one holds everything after it.
TEST_F(EslServerTest, LateAndMissingRepliesKeepCommandOrder) {
  server_.SetReplyDelay("api", 300, 1);
  auto client = Subscriber(EventFormat::Json, "HEARTBEAT");
  ASSERT_EQ(client->Send("api version\n\n"), Status::Success);
  std::string hostname;
  ASSERT_EQ(client->Execute("api hostname\n\n", &hostname), Status::Success);
  EXPECT_EQ(hostname, "vm");
  std::unique_ptr<Event> reply;
  ASSERT_EQ(client->RecvEventTimed(0, true, &reply), Status::Success);  // the late one came first
  EXPECT_EQ(reply->Body(), "FreeSWITCH Version 1.10.12-release~64bit ( 64bit)\n");

  // A subscription never answered, then one refused.
  server_.SetReplyDelay("event", fsemu::EslServer::kNever, 1);
  EXPECT_EQ(client->Events(EventFormat::Json, "CHANNEL_CREATE", 200), Status::Break);
  EXPECT_EQ(client->Execute("api hostname\n\n"), Status::Break);  // behind the missing one
  auto other = Subscriber(EventFormat::Json, "HEARTBEAT");
  server_.SetRefuseSubscriptions(true);
  EXPECT_EQ(other->Events(EventFormat::Json, "CHANNEL_CREATE"), Status::Fail);
}

// A frame that does not parse and a body above the client's limit end the
// client's connection with the reason.
TEST_F(EslServerTest, MalformedAndOversizedFramesBreakTheClient) {
  const struct {
    std::function<int()> send;
    const char* reason;
  } cases[] = {
      {[this] { return server_.EmitMalformed(); }, "malformed header line"},
      {[this] { return server_.EmitOversized(64 << 20); }, "Content-Length above the limit"},
  };
  for (const auto& c : cases) {
    auto client = Subscriber(EventFormat::Json, "HEARTBEAT");
    ASSERT_EQ(c.send(), 1);
    std::unique_ptr<Event> event;
    EXPECT_EQ(client->RecvEventTimed(kWait, true, &event), Status::Fail);
    EXPECT_FALSE(client->Connected());
    EXPECT_NE(client->LostReason().find(c.reason), std::string::npos) << client->LostReason();
  }
}

// As a real switch stops: SHUTDOWN, then for a while answers without
// carrying out (no event fires, the command is recorded as ignored), then
// its goodbye.
TEST_F(EslServerTest, AStoppingSwitchAnswersWithoutActingUntilItsGoodbye) {
  auto client = Subscriber(EventFormat::Json, "SHUTDOWN API");
  ASSERT_EQ(server_.EmitShutdown(300), 1);
  std::unique_ptr<Event> event;
  ASSERT_EQ(client->RecvEventTimed(kWait, true, &event), Status::Success);
  EXPECT_TRUE(client->ShutdownSeen());
  EXPECT_EQ(client->Execute("api version\n\n"), Status::Success);
  EXPECT_EQ(client->RecvEventTimed(kWait, true, &event), Status::Disconnected);  // the notice, no API event
  EXPECT_EQ(event->HeaderOr("Content-Type"), "text/disconnect-notice");
  ASSERT_FALSE(server_.Commands().empty());
  EXPECT_TRUE(server_.Commands().back().ignored);
}

TEST_F(EslServerTest, ChannelsThatNeverEnd) {
  auto client = Subscriber(EventFormat::Json, "CHANNEL_CREATE CHANNEL_DESTROY");
  ASSERT_EQ(server_.EmitChannelCreates(3), 1);
  std::vector<std::string> uuids;
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<Event> message;
    ASSERT_EQ(client->RecvEventTimed(kWait, true, &message), Status::Success);
    auto event = Event::FromJson(message->Body());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->HeaderOr("Event-Name"), "CHANNEL_CREATE");
    uuids.push_back(event->HeaderOr("Unique-ID"));
  }
  EXPECT_EQ(uuids, (std::vector<std::string>{"fsemu-channel-1", "fsemu-channel-2", "fsemu-channel-3"}));
}

TEST_F(EslServerTest, RejectsGarbageFromClients) {
  esltest::TestSocket socket = RawClient();
  socket.Send("sendevent SEND_INFO\nContent-Length: 99999999999\n\n");
  EXPECT_TRUE(socket.WaitClosed(kWait));
  EXPECT_TRUE(server_.WaitForClientCount(0, kWait));
}

}  // namespace
