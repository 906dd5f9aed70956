/*
 * Tests esl::Connection against fsemu::EslServer, which speaks the event socket protocol, and
 * against bare TestListener peers that script their bytes by hand. The areas covered are password
 * and user authentication, argument checks that send nothing, failed connects, and events and
 * replies that arrive while a command waits for its own reply. Also covered are counting replies
 * still owed, SendEvent framing, receive timeouts, the disconnect notice, Execute's may-have-run
 * answer, framing errors from the server, and reconnecting. Captured event files are read through
 * esltest, and their JSON bodies are compared with what the connection hands back.
 */
#include "esl/Connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fsemu/EslServer.h"
#include "support/EslTestSupport.h"

namespace {

using esl::Connection;
using esl::Event;
using esl::EventFormat;
using esl::Status;

// Used wherever the wait ends as soon as the expected thing happens. The short waits of 50 or 100
// elsewhere appear only where the test expects nothing to arrive or expects Connect to give up.
constexpr int kWait = 5000;  // bound of waits that end as soon as the condition holds

// Reads a raw capture under esl/events. CaptureJson extracts the JSON body such a capture carries,
// the text the connection returns undecoded.
std::string Capture(const char* name) {
  return esltest::ReadData(std::string("esl/events/") + name);
}
std::string CaptureJson(const char* name) {
  return esltest::CaptureJson(Capture(name));
}

class ConnectionTest : public ::testing::Test {
 protected:
  // Every test starts with a running emulator, and LastError explains a failed start.
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.LastError(); }

  void Connect() {
    // An empty user means password-only auth. "TideRun" is the password the emulator accepts;
    // WrongPasswordFailsAndCloses is refused with another.
    ASSERT_EQ(connection_.Connect("127.0.0.1", server_.Port(), "", "TideRun", kWait), Status::Success)
        << connection_.LastError();
  }

  // The next message, however it comes.
  std::unique_ptr<Event> Next(bool check_q, Status expected = Status::Success) {
    std::unique_ptr<Event> event;
    // The status is checked without aborting, so callers still ASSERT_TRUE on the returned
    // pointer, which is null when no message was delivered.
    EXPECT_EQ(connection_.RecvEventTimed(kWait, check_q, &event), expected) << connection_.LastError();
    return event;
  }

  fsemu::EslServer server_;
  // The connection takes its notion of time from this callback, here the monotonic steady clock.
  Connection connection_{[] { return std::chrono::steady_clock::now(); }};
};

TEST_F(ConnectionTest, AuthenticatesWithPasswordOrUser) {
  struct Case {
    const char* user;
    const char* sent;
  };
  // An empty user sends "auth <password>" and a named user sends "userauth <user>:<password>".
  // Each round disconnects and waits until the server sees no client, so the next Connect starts
  // fresh.
  for (const Case& c : {Case{"", "auth TideRun"}, Case{"agent", "userauth agent:TideRun"}}) {
    server_.ClearCommands();
    ASSERT_EQ(connection_.Connect("127.0.0.1", server_.Port(), c.user, "TideRun", kWait), Status::Success)
        << connection_.LastError();
    EXPECT_TRUE(connection_.Connected());
    ASSERT_TRUE(server_.WaitForClient(kWait));
    // Exactly one recorded command, the auth line, shows Connect sends nothing else.
    ASSERT_EQ(server_.Commands().size(), 1u);
    EXPECT_EQ(server_.Commands()[0].line, c.sent);
    connection_.Disconnect();
    EXPECT_FALSE(connection_.Connected());
    EXPECT_TRUE(server_.WaitForClientCount(0, kWait));
  }
}

TEST_F(ConnectionTest, WrongPasswordFailsAndCloses) {
  EXPECT_EQ(connection_.Connect("127.0.0.1", server_.Port(), "", "wrong", kWait), Status::Fail);
  EXPECT_FALSE(connection_.Connected());
  // LastError carries the server's -ERR reply text.
  EXPECT_NE(connection_.LastError().find("-ERR invalid"), std::string::npos) << connection_.LastError();
  EXPECT_TRUE(server_.WaitForClientCount(0, kWait));
  // After a failed connect, a receive reports Disconnected at once, even with a zero wait and no
  // out pointer.
  EXPECT_EQ(connection_.RecvEventTimed(0, true, nullptr), Status::Disconnected);
}

TEST_F(ConnectionTest, BadArgumentsSendNothing) {
  const int port = server_.Port();
  // Each call returns GenErr, and the empty command list below shows none reached the server. The
  // inputs are the host freeswitch.example, port 0, a port above 65535, a password whose blank
  // line would start a second command, and a user containing ':', which would split the userauth
  // field.
  EXPECT_EQ(connection_.Connect("freeswitch.example", port, "", "TideRun", 100), Status::GenErr);
  EXPECT_EQ(connection_.Connect("127.0.0.1", 0, "", "TideRun", 100), Status::GenErr);
  EXPECT_EQ(connection_.Connect("127.0.0.1", 70000, "", "TideRun", 100), Status::GenErr);
  EXPECT_EQ(connection_.Connect("127.0.0.1", port, "", "Tide\n\napi x", 100), Status::GenErr);
  EXPECT_EQ(connection_.Connect("127.0.0.1", port, "a:b", "TideRun", 100), Status::GenErr);
  EXPECT_TRUE(server_.Commands().empty());
  // With no connection, sending calls report Disconnected rather than GenErr.
  EXPECT_EQ(connection_.Send("api status\n\n"), Status::Disconnected);
  EXPECT_EQ(connection_.Events(EventFormat::Json, "ALL"), Status::Disconnected);
  EXPECT_EQ(connection_.SendEvent(*Event::Create(esl::EventType::SEND_INFO)), Status::Disconnected);
}

TEST_F(ConnectionTest, ConnectFailsAgainstBrokenServers) {
  {
    SCOPED_TRACE("refusing server");
    server_.SetRefuseConnections(true);
    // A refused connection ends in Fail, not GenErr.
    EXPECT_EQ(connection_.Connect("localhost", server_.Port(), "", "TideRun", kWait), Status::Fail);
    EXPECT_FALSE(connection_.Connected());
    server_.SetRefuseConnections(false);
  }
  {
    SCOPED_TRACE("nobody listening");
    const int port = server_.Port();
    // Stop closes the listener, so connecting to its old port fails.
    server_.Stop();
    EXPECT_EQ(connection_.Connect("127.0.0.1", port, "", "TideRun", kWait), Status::Fail);
  }
  {
    SCOPED_TRACE("server that never greets");
    esltest::TestListener silent;
    // This peer accepts but never writes, so Connect gives up when its wait of 100 runs out.
    EXPECT_EQ(connection_.Connect("127.0.0.1", silent.Port(), "", "TideRun", 100), Status::Fail);
    EXPECT_FALSE(connection_.Connected());
  }
  {
    SCOPED_TRACE("server that greets with something else");
    esltest::TestListener rude;
    std::thread peer([&] {
      esltest::TestSocket socket = rude.Accept(kWait);
      // Anything other than an auth/request greeting fails the connect.
      socket.Send("Content-Type: text/rude-rejection\nContent-Length: 24\n\nAccess Denied, go away.\n");
      // The peer keeps the socket open until the client closes it, so the failure comes from the
      // client's own check and not from a hang-up.
      socket.WaitClosed(kWait);
    });
    EXPECT_EQ(connection_.Connect("127.0.0.1", rude.Port(), "", "TideRun", kWait), Status::Fail);
    EXPECT_FALSE(connection_.Connected());
    // Joined after Connect returns so the thread is never destroyed while still joinable.
    peer.join();
  }
  {
    SCOPED_TRACE("server that never answers auth");
    esltest::TestListener mute;
    std::thread peer([&] {
      esltest::TestSocket socket = mute.Accept(kWait);
      // The peer asks for auth but never replies, so Connect must end at its wait instead of
      // blocking.
      socket.Send("Content-Type: auth/request\n\n");
      socket.WaitClosed(kWait);
    });
    EXPECT_EQ(connection_.Connect("127.0.0.1", mute.Port(), "", "TideRun", 100), Status::Fail);
    EXPECT_FALSE(connection_.Connected());
    peer.join();
  }
}

// Events read while Events waits for its command/reply must be queued, not dropped, and delivered
// before anything that arrives later.
TEST_F(ConnectionTest, EventsArrivingBeforeTheSubscribeReplyAreQueuedInOrder) {
  Connect();
  ASSERT_EQ(connection_.Events(EventFormat::Json, "CHANNEL_CREATE CHANNEL_STATE"), Status::Success);
  // Both events are on the wire before the next subscribe reaches the server.
  ASSERT_EQ(server_.EmitJson(CaptureJson("0019-CHANNEL_STATE.raw")), 1);
  ASSERT_EQ(server_.EmitJson(CaptureJson("0021-CHANNEL_CREATE.raw")), 1);
  ASSERT_EQ(connection_.Events(EventFormat::Json, "CUSTOM sofia::register"), Status::Success)
      << connection_.LastError();
  // The two events read while waiting for the subscribe reply now sit in the queue.
  EXPECT_EQ(connection_.QueuedEvents(), 2u);
  ASSERT_EQ(server_.EmitJson(CaptureJson("0014-CUSTOM-sofia__register.raw")), 1);

  for (const char* expected : {"0019-CHANNEL_STATE.raw", "0021-CHANNEL_CREATE.raw"}) {
    const auto event = Next(true);
    ASSERT_TRUE(event);
    // Queued messages come back as raw SOCKET_DATA messages. Event::FromJson decodes the body when
    // a caller needs the event's own headers.
    EXPECT_EQ(event->Type(), esl::EventType::SOCKET_DATA);
    EXPECT_EQ(event->HeaderOr("Content-Type"), "text/event-json");
    EXPECT_FALSE(event->GetHeader("Event-Name")) << "event messages keep only their own headers";
    EXPECT_EQ(event->Body(), CaptureJson(expected)) << "the JSON is handed over undecoded";
  }
  const auto later = Next(true);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->Body(), CaptureJson("0014-CUSTOM-sofia__register.raw"));
  std::unique_ptr<Event> none;
  // With the queue empty and nothing on the wire, a wait of 50 ends in Break with the out pointer
  // set to null, and the connection stays up.
  EXPECT_EQ(connection_.RecvEventTimed(50, true, &none), Status::Break);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(connection_.Connected());
}

TEST_F(ConnectionTest, ReplyOwedToAnEarlierSendIsNotTakenForTheSubscribeReply) {
  // Makes the emulator answer an unknown api command with an -ERR body.
  server_.SetUnknownApiIsError(true);
  struct Case {
    const char* sent;
    const char* content_type;
    const char* reply_text;  // command/reply
    const char* body;        // api/response
  };
  // Each case sends a command without waiting for it, then subscribes. Events must take the first
  // reply as the earlier command's, keep it queued and wait for its own. This covers api/response
  // bodies, including -ERR ones, and command/reply -ERR texts, so an -ERR meant for the earlier
  // command must never fail the subscribe.
  const Case cases[] = {
      {"api version\n\n", "api/response", "", "FreeSWITCH Version 1.10.12-release~64bit ( 64bit)\n"},
      {"api xml_flush_cache \n\n", "api/response", "", "+OK cleared 0 entries\n"},
      {"api no_such_api_command\n\n", "api/response", "", "-ERR no_such_api_command Command not found!\n"},
      {"event json NO_SUCH_EVENT\n\n", "command/reply", "-ERR no keywords supplied", ""},
      {"frobnicate\n\n", "command/reply", "-ERR command not found", ""},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    ASSERT_EQ(connection_.Send(c.sent), Status::Success);
    // OwedReplies counts replies sent for but not yet received. The wait inside Events consumes
    // the earlier one, so the count falls to 0.
    EXPECT_EQ(connection_.OwedReplies(), 1u);
    ASSERT_EQ(connection_.Events(EventFormat::Json, "CHANNEL_CREATE"), Status::Success)
        << connection_.LastError();
    EXPECT_EQ(connection_.OwedReplies(), 0u);
    const auto earlier = Next(true);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->Type(), esl::EventType::SOCKET_DATA);
    // The queued message begins with an Event-Name header of SOCKET_DATA, ahead of the headers
    // read from the wire.
    EXPECT_EQ(earlier->CopyHeaders().at(0), (esl::Header{"Event-Name", "SOCKET_DATA"}));
    EXPECT_EQ(earlier->HeaderOr("Content-Type"), c.content_type);
    EXPECT_EQ(earlier->HeaderOr("Reply-Text"), c.reply_text);
    EXPECT_EQ(earlier->Body(), c.body);
  }
}

TEST_F(ConnectionTest, RepliesToUnawaitedCommandsArriveInOrder) {
  server_.SetApiReply("first", "1");
  server_.SetApiReply("second", "2");
  Connect();
  ASSERT_EQ(connection_.Send("api first\n\n"), Status::Success);
  ASSERT_EQ(connection_.Send("bgapi second\n\n"), Status::Success);
  ASSERT_EQ(connection_.Send("api second\n\n"), Status::Success);
  // Three commands sent without waiting leave three replies owed. They are read back in the order
  // sent, and bgapi's reply is the command/reply carrying a Job-UUID, not the job's result.
  EXPECT_EQ(connection_.OwedReplies(), 3u);
  const auto one = Next(true);
  const auto job = Next(true);
  const auto two = Next(true);
  ASSERT_TRUE(one && job && two);
  EXPECT_EQ(one->Body(), "1");
  // rfind with position 0 returning 0 is a starts-with check.
  EXPECT_EQ(job->HeaderOr("Reply-Text").rfind("+OK Job-UUID: ", 0), 0u);
  EXPECT_FALSE(job->HeaderOr("Job-UUID").empty());
  EXPECT_EQ(two->Body(), "2");
  EXPECT_EQ(connection_.OwedReplies(), 0u);
}

TEST_F(ConnectionTest, SendEventSendInfoIsRecordedWithHeadersAndBody) {
  Connect();
  auto info = Event::Create(esl::EventType::SEND_INFO);
  info->AddHeader("profile", "internal");
  info->AddHeader("content-type", "text/plain");
  info->AddHeader("to-uri", "sip:1002@127.0.0.1:5070");
  info->AddHeader("from-uri", "sip:1001@127.0.0.1");
  info->SetBody("hello from esl");
  ASSERT_EQ(connection_.SendEvent(*info), Status::Success) << connection_.LastError();

  // Exactly what the capture shows a client sending.
  esl::MessageParser parser(esl::MessageParser::Mode::Commands);
  parser.Feed(esltest::ReadData("esl/exchanges/25-sendevent-SEND_INFO.c2s.raw"));
  esl::Message captured;
  ASSERT_EQ(parser.Next(&captured), esl::MessageParser::Result::Message);
  const auto commands = server_.Commands();
  // Command 0 is auth and command 1 is the sendevent.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].line, captured.command);
  EXPECT_EQ(commands[1].headers, captured.headers);
  EXPECT_EQ(commands[1].body, captured.body);
}

TEST_F(ConnectionTest, SendEventRefusesHeadersThatWouldBreakTheFraming) {
  Connect();
  // Each header could end a line or the header block early, or has an empty name or a name
  // containing ':'. Each is refused with GenErr before any byte is written.
  const std::pair<std::string, std::string> bad[] = {{"to-uri", "sip:a@b\n\napi shutdown"},
                                                     {"to-uri", "x\ry"},
                                                     {"", "value"},
                                                     {"a:b", "value"},
                                                     {"a\nb", "v"}};
  for (const auto& header : bad) {
    Event event(esl::EventType::SEND_INFO);
    event.AddHeader(header.first, header.second);
    EXPECT_EQ(connection_.SendEvent(event), Status::GenErr) << header.first;
  }
  // An event type number with no name, an event list with a blank line in it, a format number
  // outside the enum, and an empty command are refused the same way.
  EXPECT_EQ(connection_.SendEvent(Event(static_cast<esl::EventType>(500))), Status::GenErr);
  EXPECT_EQ(connection_.Events(EventFormat::Json, "ALL\n\napi shutdown"), Status::GenErr);
  EXPECT_EQ(connection_.Events(static_cast<EventFormat>(3), "ALL"), Status::GenErr);
  EXPECT_EQ(connection_.Send(""), Status::GenErr);
  ASSERT_EQ(connection_.Events(EventFormat::Json, "ALL"), Status::Success);
  const auto commands = server_.Commands();
  ASSERT_EQ(commands.size(), 2u) << "only auth and the last subscribe went out";
  EXPECT_EQ(commands[1].line, "event json ALL");
}

TEST_F(ConnectionTest, ErrReplyIsFail) {
  Connect();
  // An -ERR reply gives Fail with the reply text as LastError, and the connection stays usable.
  EXPECT_EQ(connection_.Events(EventFormat::Json, "NO_SUCH_EVENT"), Status::Fail);
  EXPECT_EQ(connection_.LastError(), "-ERR no keywords supplied");
  EXPECT_TRUE(connection_.Connected());
  // A list with one known name and one unknown name is accepted by the emulator, so only a list
  // with no known name fails.
  EXPECT_EQ(connection_.Events(EventFormat::Plain, "CHANNEL_ANSWER NO_SUCH_EVENT"), Status::Success);
}

TEST_F(ConnectionTest, ReceiveTimesOutWithBreak) {
  Connect();
  // The out pointer is filled in advance to show that a timeout resets it to null.
  std::unique_ptr<Event> event = std::make_unique<Event>();
  EXPECT_EQ(connection_.RecvEventTimed(50, true, &event), Status::Break);
  EXPECT_EQ(event, nullptr);
  // A zero wait with check_q false also ends in Break at once.
  EXPECT_EQ(connection_.RecvEventTimed(0, false, &event), Status::Break);
  EXPECT_TRUE(connection_.Connected());
}

TEST_F(ConnectionTest, ShutdownDeliversTheEventThenTheNotice) {
  Connect();
  ASSERT_EQ(connection_.Events(EventFormat::Json, "SHUTDOWN"), Status::Success);
  ASSERT_EQ(server_.EmitShutdown(), 1);
  const auto shutdown = Next(true);
  ASSERT_TRUE(shutdown);
  const auto decoded = Event::FromJson(shutdown->Body());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Type(), esl::EventType::SHUTDOWN);
  // After the SHUTDOWN event the server closes the socket. The disconnect notice is still
  // delivered as a message, with the status Disconnected.
  const auto notice = Next(true, Status::Disconnected);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->HeaderOr("Content-Type"), "text/disconnect-notice");
  EXPECT_EQ(notice->HeaderOr("Event-Name"), "SOCKET_DATA");
  EXPECT_FALSE(notice->Body().empty());
  EXPECT_FALSE(connection_.Connected());
  // Once the notice is out, further receives report Disconnected with nothing.
  EXPECT_EQ(connection_.RecvEventTimed(0, true, nullptr), Status::Disconnected);
}

TEST_F(ConnectionTest, NoticeWhileWaitingForAReplyEndsTheWait) {
  Connect();
  ASSERT_EQ(connection_.Events(EventFormat::Json, "SHUTDOWN"), Status::Success);
  ASSERT_EQ(connection_.Send("exit\n\n"), Status::Success);
  // The reply to exit and the notice come before any reply to this.
  EXPECT_EQ(connection_.Events(EventFormat::Json, "ALL"), Status::Disconnected);
  EXPECT_FALSE(connection_.Connected());
  // The bye reply and the notice read during that failed wait are still delivered, in order.
  const auto bye = Next(true);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->HeaderOr("Reply-Text"), "+OK bye");
  const auto notice = Next(true, Status::Disconnected);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->HeaderOr("Content-Type"), "text/disconnect-notice");
}

// Execute waits for the command's own reply; when the connection goes
// instead, the caller learns whether the switch may have run the command.
TEST_F(ConnectionTest, ExecuteTellsWhetherALostCommandMayHaveRun) {
  Connect();
  EXPECT_EQ(connection_.Execute("api status\n\n"), Status::Success);
  EXPECT_TRUE(connection_.Connected());

  // Read, then the connection closed without a word: it may have run.
  server_.DropOnApiCommand(1);
  EXPECT_EQ(connection_.Execute("api status\n\n"), Status::Disconnected);
  EXPECT_TRUE(connection_.CommandMayHaveRun());

  // The goodbye came before its reply: it did not run.
  Connect();
  ASSERT_EQ(connection_.Send("exit\n\n"), Status::Success);
  // The bye arrived before any reply, so Execute can tell the command was not run.
  EXPECT_EQ(connection_.Execute("api status\n\n"), Status::Disconnected);
  EXPECT_FALSE(connection_.CommandMayHaveRun());

  // Never written.
  ASSERT_TRUE(server_.WaitForClientCount(0, kWait));
  EXPECT_EQ(connection_.Execute("api status\n\n"), Status::Disconnected);
  EXPECT_FALSE(connection_.CommandMayHaveRun());
}

TEST_F(ConnectionTest, FramingFromTheServer) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> bodies;  // messages expected before the outcome
    Status outcome;                   // of the receive after them
  };
  const std::string startup = Capture("0002-STARTUP.raw");
  const std::string info = Capture("0046-RECV_INFO.raw");
  // Each case gives bytes the server writes in one go, the bodies expected in order, and the
  // status of the receive after them. Break means the framing was fine and nothing more came; Fail
  // means a framing error that closes the connection. 16777217 is one byte over 16 MiB (16777216).
  // A missing Content-Length means an empty body, and CRLF line ends are accepted.
  const Case cases[] = {
      {"three messages in one write",
       startup + info + startup,
       {CaptureJson("0002-STARTUP.raw"), CaptureJson("0046-RECV_INFO.raw"), CaptureJson("0002-STARTUP.raw")},
       Status::Break},
      {"zero length", "Content-Length: 0\nContent-Type: text/event-json\n\n", {""}, Status::Break},
      {"no length", "Content-Type: command/reply\nReply-Text: +OK\n\n", {""}, Status::Break},
      {"CRLF lines", "Content-Length: 2\r\nContent-Type: text/event-json\r\n\r\n{}", {"{}"}, Status::Break},
      {"letters for a length", "Content-Length: abc\nContent-Type: text/event-json\n\n{}", {}, Status::Fail},
      {"negative length", "Content-Length: -5\nContent-Type: text/event-json\n\n{}", {}, Status::Fail},
      {"length above 16 MiB",
       "Content-Length: 16777217\nContent-Type: text/event-json\n\n{}",
       {},
       Status::Fail},
      {"line without colon", "Content-Type: text/event-json\ngarbage\n\n", {}, Status::Fail},
      {"good then bad", startup + "Content-Length: x\n\n", {CaptureJson("0002-STARTUP.raw")}, Status::Fail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    ASSERT_TRUE(server_.WaitForClient(kWait));
    ASSERT_EQ(server_.EmitRaw(c.bytes), 1);
    for (const auto& body : c.bodies) {
      const auto event = Next(false);
      ASSERT_TRUE(event);
      EXPECT_EQ(event->Body(), body);
    }
    // A framing error comes as soon as its bytes arrive, which on a loaded
    // machine may take longer than the short wait that shows nothing more
    // comes after good messages.
    std::unique_ptr<Event> last;
    // Break is expected only after a short wait that shows nothing more arrives. A framing error
    // is waited for with the long bound.
    const int wait = c.outcome == Status::Break ? 50 : kWait;
    EXPECT_EQ(connection_.RecvEventTimed(wait, false, &last), c.outcome) << connection_.LastError();
    // A framing error leaves the connection closed, while Break leaves it open.
    EXPECT_EQ(connection_.Connected(), c.outcome == Status::Break);
    // Each case ends with the server seeing no client, so the next EmitRaw reaches exactly one.
    connection_.Disconnect();
    ASSERT_TRUE(server_.WaitForClientCount(0, kWait));
  }
}

TEST_F(ConnectionTest, PeerClosingIsDisconnected) {
  const std::string startup = Capture("0002-STARTUP.raw");
  // The server writes nothing, 20 bytes, all but the last byte, or 60 bytes of a message, then
  // closes. A partial message is dropped and the receive reports Disconnected.
  for (const std::string& partial :
       {std::string(), startup.substr(0, 20), startup.substr(0, startup.size() - 1), startup.substr(0, 60)}) {
    SCOPED_TRACE("after " + std::to_string(partial.size()) + " bytes");
    Connect();
    ASSERT_TRUE(server_.WaitForClient(kWait));
    // The returned count is the number of clients dropped.
    ASSERT_EQ(server_.DropClients(partial), 1);
    std::unique_ptr<Event> event;
    EXPECT_EQ(connection_.RecvEventTimed(kWait, true, &event), Status::Disconnected);
    EXPECT_EQ(event, nullptr);
    EXPECT_FALSE(connection_.Connected());
    EXPECT_EQ(connection_.Send("api status\n\n"), Status::Disconnected);
    ASSERT_TRUE(server_.WaitForClientCount(0, kWait));
  }
}

TEST_F(ConnectionTest, DisconnectForgetsEverythingAndCanRepeat) {
  Connect();
  ASSERT_EQ(connection_.Events(EventFormat::Json, "STARTUP"), Status::Success);
  ASSERT_EQ(server_.EmitJson(CaptureJson("0002-STARTUP.raw")), 1);
  ASSERT_EQ(connection_.Send("api version\n\n"), Status::Success);
  ASSERT_EQ(connection_.Events(EventFormat::Json, "SHUTDOWN"), Status::Success);
  // The STARTUP event and the reply to "api version" were both queued while the SHUTDOWN subscribe
  // waited.
  EXPECT_EQ(connection_.QueuedEvents(), 2u);
  connection_.Disconnect();
  // A second Disconnect changes nothing.
  connection_.Disconnect();
  EXPECT_FALSE(connection_.Connected());
  EXPECT_EQ(connection_.QueuedEvents(), 0u);
  EXPECT_EQ(connection_.RecvEventTimed(0, true, nullptr), Status::Disconnected);

  Connect();  // and the handle is as good as new
  EXPECT_EQ(connection_.QueuedEvents(), 0u);
  EXPECT_EQ(connection_.OwedReplies(), 0u);
}

TEST_F(ConnectionTest, ReconnectsAfterTheServerRestarts) {
  Connect();
  const int port = server_.Port();
  server_.Stop();
  // The stopped server shows up on the next receive as Disconnected.
  EXPECT_EQ(connection_.RecvEventTimed(kWait, true, nullptr), Status::Disconnected);
  EXPECT_EQ(connection_.Connect("127.0.0.1", port, "", "TideRun", kWait), Status::Fail);
  ASSERT_TRUE(server_.Start());
  // The restarted emulator listens on the same port, so the usual Connect reaches it.
  EXPECT_EQ(server_.Port(), port);
  Connect();
  EXPECT_EQ(connection_.Events(EventFormat::Json, "ALL"), Status::Success);
}

// A server that takes longer than the reply time-out: the late reply is not
// lost and not taken for the reply of the next command.
TEST(ConnectionReplyTimeout, LateReplyIsQueuedNotMisattributed) {
  esltest::TestListener listener;
  Connection connection([] { return std::chrono::steady_clock::now(); });
  // Limits how long a command such as Events waits for its reply.
  connection.SetReplyTimeout(100);
  esltest::TestSocket peer;
  // The scripted peer greets, reads the auth command up to its blank line, then accepts it.
  std::thread accept([&] {
    peer = listener.Accept(kWait);
    peer.Send("Content-Type: auth/request\n\n");
    peer.ReadUntil([](const std::string& in) { return in.find("\n\n") != std::string::npos; }, kWait);
    peer.Send("Content-Type: command/reply\nReply-Text: +OK accepted\n\n");
  });
  ASSERT_EQ(connection.Connect("127.0.0.1", listener.Port(), "", "TideRun", kWait), Status::Success);
  accept.join();

  // The peer never answers this subscribe, so Events ends in Break at the reply timeout. The
  // connection is kept and one reply is still owed.
  EXPECT_EQ(connection.Events(EventFormat::Json, "CHANNEL_CREATE"), Status::Break);
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(connection.OwedReplies(), 1u);
  EXPECT_EQ(peer.ReadUntil([](const std::string& in) { return in.find("\n\n") != std::string::npos; }, kWait),
            "event json CHANNEL_CREATE\n\n");

  // The late +OK belongs to the first subscribe; the -ERR that follows is
  // the second's.
  std::thread answer([&] {
    peer.ReadUntil([](const std::string& in) { return in.find("\n\n") != std::string::npos; }, kWait);
    peer.Send(
        "Content-Type: command/reply\nReply-Text: +OK event listener enabled json\n\n"
        "Content-Type: command/reply\nReply-Text: -ERR no keywords supplied\n\n");
  });
  // The first reply goes to the owed subscribe and is queued. The -ERR that follows is this
  // subscribe's own, so it fails.
  EXPECT_EQ(connection.Events(EventFormat::Json, "NOPE"), Status::Fail);
  answer.join();
  EXPECT_EQ(connection.OwedReplies(), 0u);
  std::unique_ptr<Event> late;
  // A zero wait is enough because the late reply is already queued.
  ASSERT_EQ(connection.RecvEventTimed(0, true, &late), Status::Success);
  EXPECT_EQ(late->HeaderOr("Reply-Text"), "+OK event listener enabled json");
}

}  // namespace
