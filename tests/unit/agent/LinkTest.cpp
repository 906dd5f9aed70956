// The link's worker against the FreeSWITCH stand-in over loopback: attach,
// subscriptions, queues, reconnect schedule on the host clock, and stop.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/esl_encapsulator.h"
#include "eventlink/event_socket_patron.h"
#include "fsemu/EslServer.h"
#include "fsemu/EventEncoder.h"
#include "support/EventlinkTestSupport.h"

namespace eventlink_test {
namespace {

using Strings = std::vector<std::string>;
using qv_videointercom::event_backlog;
using qv_videointercom::event_socket_patron;
using std::chrono::seconds;

const Strings kSubscriptions = {
    "event json API",
    "event json BACKGROUND_JOB",
    "event json CHANNEL_ANSWER",
    "event json CHANNEL_CALLSTATE",
    "event json CHANNEL_CREATE",
    "event json CHANNEL_DESTROY",
    "event json CHANNEL_EXECUTE",
    "event json CHANNEL_HANGUP",
    "event json CHANNEL_OUTGOING",
    "event json CHANNEL_PROGRESS",
    "event json CHANNEL_STATE",
    "event json CUSTOM sofia::gateway_state",
    "event json CUSTOM sofia::profile_start",
    "event json CUSTOM sofia::register",
    "event json INBOUND_CHAN",
    "event json OUTBOUND_CHAN",
    "event json RECV_INFO",
    "event json SHUTDOWN",
    "event json STARTUP",
};

// What the switch sees right after the link attaches.
Strings AttachLines() {
  Strings lines = {"auth TideRun"};
  lines.insert(lines.end(), kSubscriptions.begin(), kSubscriptions.end());
  return lines;
}

class Link : public ::testing::Test {
 protected:
  Link() {
    t.host().GetConfigManager().Set("statsd", statsd.Endpoint());
    if (!server.Start()) throw std::runtime_error(server.LastError());
    t.host().GetConfigManager().Set("esl_port", std::to_string(server.Port()));
  }

  qv_videointercom::IntercomAgent& StartAgent() {
    agent = &t.CreateAgent();
    agent->patron().start();
    return *agent;
  }

  // The command lines of one connection, without their trailing blanks.
  Strings Lines(int connection) const {
    Strings lines;
    for (const auto& command : server.Commands(connection)) {
      lines.push_back(command.line.substr(0, command.line.find_last_not_of(' ') + 1));
    }
    return lines;
  }
  bool Attached(int connection) {
    return WaitUntil([&] {
      const Strings lines = Lines(connection);
      return std::find(lines.begin(), lines.end(), kSubscriptions.back()) != lines.end();
    });
  }
  // Attached and held long enough for a loss to be retried at once.
  bool Settled(int connection) {
    if (!Attached(connection)) return false;
    // The worker notes the time once the last subscription is answered,
    // which may come after the switch saw it: the clock moves until the
    // worker has seen the time pass.
    return WaitUntil([&] {
      t.host().GetClock().Advance(event_socket_patron::kSettleTime);
      return WaitUntil([&] { return agent->patron().settled(); }, std::chrono::milliseconds(200));
    });
  }
  int Pending(const std::string& name) const {
    const Strings names = agent->events().pending_event_names();
    return static_cast<int>(std::count(names.begin(), names.end(), name));
  }
  // Waits for the worker's |failures|th failed attempt and its wait.
  bool Failed(int failures) {
    return WaitUntil([&] { return Pending("SHUTDOWN") == failures; }) &&
           t.host().GetClock().WaitForSleepers(1, std::chrono::seconds(20));
  }

  // An attribute of the agent's status: |element| "event_link", "freeswitch"...
  std::string Status(const char* element, const char* attribute) const {
    const auto status = agent->status_report();
    const auto node = status ? status->GetChild(element) : nullptr;
    return node ? node->GetAttribute(attribute) : "";
  }
  // Warnings that say the link was lost.
  static Strings Losses(const LogCapture& log) {
    Strings losses;
    for (const std::string& line : log.Warnings()) {
      if (line.find("the link to FreeSWITCH was lost") != std::string::npos) losses.push_back(line);
    }
    return losses;
  }

  StatsdSink statsd;
  fsemu::EslServer server;
  testing_support::TestHost t;
  qv_videointercom::IntercomAgent* agent = nullptr;
};

TEST_F(Link, ReconnectWaitsGrowOnTheHostClockUpToFiveMinutes) {
  server.Stop();
  StartAgent();
  std::vector<unsigned> expected;
  for (unsigned wait = 1; wait < 300; wait += 2) expected.insert(expected.end(), 6, wait);
  expected.insert(expected.end(), 3, 300);
  for (size_t attempt = 0; attempt < expected.size(); ++attempt) {
    ASSERT_TRUE(Failed(static_cast<int>(attempt) + 1)) << attempt;
    ASSERT_EQ(agent->patron().reconnect_wait(), expected[attempt]) << attempt;
    t.host().GetClock().Advance(seconds(expected[attempt]));
  }
  EXPECT_EQ(Pending("STARTUP"), 0);
}

TEST_F(Link, AfterAnOutageTheLinkAttachesSubscribesAndSendsWhatWaited) {
  std::atomic<bool> startup_before_commands{false};
  server.SetCommandCallback([&](const fsemu::EslCommand& command) {
    if (command.line.rfind("api xml_flush_cache", 0) == 0) startup_before_commands = Pending("STARTUP") == 1;
  });
  server.Stop();
  agent = &t.CreateAgent();
  agent->patron().queue_command("xml_flush_cache");
  agent->patron().queue_info_event("198.51.100.7", "192.168.1.20", "<request/>");
  agent->patron().queue_command("reloadacl");
  agent->patron().start();

  for (int failure = 1; failure <= 7; ++failure) {
    ASSERT_TRUE(Failed(failure));
    if (failure < 7) t.host().GetClock().Advance(seconds(agent->patron().reconnect_wait()));
  }
  EXPECT_EQ(agent->patron().reconnect_wait(), 3u);
  ASSERT_TRUE(server.Start());
  t.host().GetClock().Advance(seconds(3));

  ASSERT_TRUE(WaitUntil([&] { return Lines(1).size() == AttachLines().size() + 3; }));
  Strings expected = AttachLines();
  expected.insert(expected.end(), {"api xml_flush_cache", "sendevent SEND_INFO", "api reloadacl"});
  EXPECT_EQ(Lines(1), expected);
  EXPECT_TRUE(startup_before_commands);
  const fsemu::EslCommand info = server.Commands(1)[expected.size() - 2];
  EXPECT_EQ(info.headers, (esl::HeaderList{{"profile", "commserver"},
                                           {"content-type", "text/plain"},
                                           {"to-uri", "sip:freeswitch@198.51.100.7"},
                                           {"from-uri", "sip:freeswitch@192.168.1.20"},
                                           {"Content-Length", "10"}}));
  EXPECT_EQ(info.body, "<request/>");
  EXPECT_FALSE(agent->patron().registration_pending());

  // Once the link has held for a while, the delay starts over; the switch
  // goes away again: one SHUTDOWN, and a wait of 1 s.
  EXPECT_EQ(agent->patron().next_reconnect_wait(), 3u);
  t.host().GetClock().Advance(event_socket_patron::kSettleTime);
  ASSERT_TRUE(WaitUntil([&] { return agent->patron().settled(); }));
  EXPECT_EQ(agent->patron().next_reconnect_wait(), 1u);
  server.Stop();
  ASSERT_TRUE(Failed(8));
  EXPECT_EQ(agent->patron().reconnect_wait(), 1u);
  ASSERT_TRUE(server.Start());
  t.host().GetClock().Advance(seconds(1));
  ASSERT_TRUE(Attached(2));
  EXPECT_EQ(Lines(2), AttachLines());  // nothing is sent twice
  EXPECT_TRUE(agent->patron().queued_commands().empty());

  ASSERT_TRUE(WaitUntil([&] { return Pending("STARTUP") == 2; }));
  t.Poll();
  EXPECT_TRUE(agent->events().freeswitch_running());
}

TEST_F(Link, AConnectionCutMidMessageReattachesAtOnceAndLosesOnlyTheCutMessage) {
  StartAgent();
  ASSERT_TRUE(Settled(1));
  ASSERT_EQ(server.EmitJson(SampleJson("0021-CHANNEL_CREATE.raw")), 1);
  ASSERT_TRUE(WaitUntil([&] { return Pending("") == 1; }));  // events carry their name in the JSON

  const std::string cut = SampleMessage("0031-CHANNEL_CREATE.raw");
  ASSERT_EQ(server.DropClients(cut.substr(0, cut.size() / 2)), 1);
  ASSERT_TRUE(Attached(2));
  EXPECT_EQ(Lines(2), AttachLines());
  ASSERT_TRUE(WaitUntil([&] { return Pending("STARTUP") == 2; }));
  EXPECT_EQ(Pending("SHUTDOWN"), 0);  // no failed attempt, no wait

  // The whole event was handled, the cut one never; the reattach then ends
  // the channels of before, whose events may have been missed.
  t.Poll();
  const Strings metrics = statsd.Take();
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_NE(metrics[0].find("d1be54ba-5f60-43d9-8feb-6822ed30e709"), std::string::npos);
  EXPECT_TRUE(agent->events().freeswitch_channels().empty());
}

// A switch that never reports the end of its channels: the list keeps the
// newest within its bound and says so once a minute at most.
TEST_F(Link, ChannelsWithoutAnEndStayWithinTheBound) {
  LogCapture log;
  StartAgent();
  ASSERT_TRUE(Attached(1));
  constexpr size_t kMax = qv_videointercom::FreeswitchChannelList::kMaxChannels;
  constexpr size_t kCreated = kMax + 100;
  ASSERT_EQ(server.EmitChannelCreates(kCreated), 1);
  ASSERT_TRUE(WaitUntil([&] {
    t.Poll();
    const auto channels = agent->events().freeswitch_channels();
    return !channels.empty() && channels.back().GetUuid() == "fsemu-channel-" + std::to_string(kCreated);
  }));
  const auto channels = agent->events().freeswitch_channels();
  EXPECT_EQ(channels.size(), kMax);
  EXPECT_EQ(channels.front().GetUuid(), "fsemu-channel-" + std::to_string(kCreated - kMax + 1));
  EXPECT_EQ(log.Count("channels without an end from FreeSWITCH"), 1);
  EXPECT_TRUE(agent->SendDtmf("caller" + std::to_string(kCreated) + "@192.0.2.1", "1"));
  EXPECT_FALSE(agent->SendDtmf("caller1@192.0.2.1", "1"));
}

// A switch that breaks the protocol: the loss is logged at warn with its
// reason, and while the link is down (a link lost before it settled waits
// before the next attempt) the status does not claim FreeSWITCH runs.
struct HostileFrame {
  const char* name;
  std::function<int(fsemu::EslServer&)> send;
  const char* reason;
};

class HostileFrames : public Link, public ::testing::WithParamInterface<HostileFrame> {};

TEST_P(HostileFrames, LoseTheLinkWithItsReasonAndNothingClaimsFreeswitchRuns) {
  LogCapture log;
  StartAgent();
  ASSERT_TRUE(Attached(1));
  ASSERT_TRUE(WaitUntil([&] {
    t.Poll();
    return agent->events().freeswitch_running();
  }));
  ASSERT_EQ(GetParam().send(server), 1);
  ASSERT_TRUE(t.host().GetClock().WaitForSleepers(1, std::chrono::seconds(20)));
  t.Poll();
  EXPECT_EQ(Status("event_link", "attached"), "false");
  EXPECT_EQ(Status("freeswitch", "running"), "false");
  EXPECT_EQ(Status("freeswitch", "state"), "unknown");
  const Strings losses = Losses(log);
  ASSERT_EQ(losses.size(), 1u) << ::testing::PrintToString(log.Warnings());
  EXPECT_NE(losses[0].find(GetParam().reason), std::string::npos) << losses[0];
}

INSTANTIATE_TEST_SUITE_P(
    Link, HostileFrames,
    ::testing::Values(HostileFrame{"Malformed", [](fsemu::EslServer& s) { return s.EmitMalformed(); },
                                   "malformed header line"},
                      HostileFrame{"Oversized", [](fsemu::EslServer& s) { return s.EmitOversized(64 << 20); },
                                   "Content-Length above the limit"}),
    [](const ::testing::TestParamInfo<HostileFrame>& instance) { return instance.param.name; });

// At each attach, once the agent sees FreeSWITCH running, the gateways are
// fetched again.
TEST_F(Link, AtEveryAttachTheGatewaysAreFetchedOnlyOnceFreeswitchIsSeenRunning) {
  std::atomic<int> rescans{0};
  std::atomic<int> tooEarly{0};
  server.SetCommandCallback([&](const fsemu::EslCommand& command) {
    if (command.line.rfind("api sofia profile external rescan", 0) != 0) return;
    ++rescans;
    if (!agent->events().freeswitch_running()) ++tooEarly;
  });
  StartAgent();
  ASSERT_TRUE(Settled(1));
  ASSERT_TRUE(WaitUntil([&] {
    t.Poll();
    return rescans == 1;
  }));
  ASSERT_EQ(server.DropClients(), 1);
  ASSERT_TRUE(Attached(2));
  ASSERT_TRUE(WaitUntil([&] {
    t.Poll();
    return rescans == 2;
  }));
  EXPECT_EQ(tooEarly, 0);
}

// The switch announces its shutdown and, as a real one does, keeps the link
// for a while, answering what it is sent without carrying it out. Nothing
// is handed over after its SHUTDOWN: each command and SIP INFO runs once,
// in order, on the next connection; the loss of the link is no warning.
TEST_F(Link, AfterTheSwitchsShutdownEventNothingIsHandedOverUntilTheNextConnection) {
  LogCapture log;
  StartAgent();
  ASSERT_TRUE(Settled(1));
  constexpr int kEach = 100;
  for (int i = 0; i < kEach; ++i) {
    agent->patron().queue_command("uuid_recv_dtmf leg-" + std::to_string(i) + " 1@250");
    agent->patron().queue_info_event("198.51.100.7", "192.168.1.20", std::to_string(i));
  }
  ASSERT_TRUE(server.WaitFor(
      [](const std::vector<fsemu::EslCommand>& commands) { return commands.size() > 40; }, 20000));
  ASSERT_EQ(server.EmitShutdown(500), 1);
  ASSERT_TRUE(Attached(2));
  ASSERT_TRUE(WaitUntil([&] {
    return agent->patron().queued_commands().empty() && agent->patron().queued_info_events().empty();
  }));

  Strings commands;
  Strings infos;
  for (const auto& command : server.Commands()) {
    if (command.ignored) continue;
    if (command.line.rfind("api uuid_recv_dtmf", 0) == 0) commands.push_back(command.line);
    if (command.line == "sendevent SEND_INFO") infos.push_back(command.body);
  }
  Strings expectedCommands;
  Strings expectedInfos;
  for (int i = 0; i < kEach; ++i) {
    expectedCommands.push_back("api uuid_recv_dtmf leg-" + std::to_string(i) + " 1@250 ");
    expectedInfos.push_back(std::to_string(i));
  }
  EXPECT_EQ(commands, expectedCommands);
  EXPECT_EQ(infos, expectedInfos);
  // A stop the switch announced is no fault.
  EXPECT_TRUE(Losses(log).empty()) << ::testing::PrintToString(Losses(log));
}

// A subscription answered late, never, or with an error leaves a link that
// would hear nothing: it counts as lost (no STARTUP, the reason in the
// status), and the link attaches and subscribes again after the wait.
struct SubscriptionFault {
  const char* name;
  std::function<void(fsemu::EslServer&)> arm;
  const char* reason;
};

class SubscriptionFaults : public Link, public ::testing::WithParamInterface<SubscriptionFault> {};

TEST_P(SubscriptionFaults, LoseTheLinkUntilSubscribedAgain) {
  GetParam().arm(server);
  // Subscriptions answered within 300 ms, or lost.
  qv_videointercom::esl_encapsulator handle(2000, 300);
  agent = &t.CreateAgent("", handle);
  agent->patron().start();
  ASSERT_TRUE(t.host().GetClock().WaitForSleepers(1, std::chrono::seconds(20)));
  EXPECT_EQ(Status("event_link", "attached"), "false");
  const std::string reason = Status("event_link", "last_lost_reason");
  EXPECT_NE(reason.find(std::string(GetParam().reason) + " the subscription to \"API\""), std::string::npos)
      << reason;
  EXPECT_EQ(Pending("STARTUP"), 0);

  server.SetRefuseSubscriptions(false);
  t.host().GetClock().Advance(seconds(agent->patron().reconnect_wait()));
  ASSERT_TRUE(Attached(2));
  EXPECT_EQ(Lines(2), AttachLines());
  EXPECT_TRUE(WaitUntil([&] { return Pending("STARTUP") == 1; }));
  agent->patron().stop();
  t.DeleteAgent();
}

INSTANTIATE_TEST_SUITE_P(
    Link, SubscriptionFaults,
    ::testing::Values(
        SubscriptionFault{"Late", [](fsemu::EslServer& s) { s.SetReplyDelay("event", 3000, 1); },
                          "did not answer"},
        SubscriptionFault{"Missing",
                          [](fsemu::EslServer& s) { s.SetReplyDelay("event", fsemu::EslServer::kNever, 1); },
                          "did not answer"},
        SubscriptionFault{"Refused", [](fsemu::EslServer& s) { s.SetRefuseSubscriptions(true); }, "refused"}),
    [](const ::testing::TestParamInfo<SubscriptionFault>& instance) { return instance.param.name; });

// Whatever a hostile switch does, in any order, while remote events are
// queued: none reaches it twice, one is lost only when the switch vanished
// mid-command without a word (the agent then cannot know and says so), the
// channels and the backlog stay within their bounds, and once the switch
// behaves the link attaches, subscribes and sends the rest.
TEST_F(Link, WhateverAHostileSwitchDoesNothingIsSentTwiceAndMemoryStaysBounded) {
  qv_videointercom::esl_encapsulator handle(2000, 300);
  agent = &t.CreateAgent("", handle);
  agent->patron().start();
  ASSERT_TRUE(Attached(1));
  using Action = std::function<void()>;
  int abrupt = 0;  // actions that may cut a command short without a word
  const std::vector<Action> actions = {
      [&] { abrupt += server.EmitMalformed(); },
      [&] { abrupt += server.EmitOversized(64 << 20); },
      [&] { abrupt += server.DropClients(); },
      [&] { server.EmitShutdown(200); },
      [&] { server.EmitChannelCreates(300); },
      [&] {
        server.SetReplyDelay("event", fsemu::EslServer::kNever, 1);
        abrupt += server.DropClients();
      },
      [&] {
        server.SetDropAfterLogin(true);
        abrupt += server.DropClients();
      },
      [] {},
  };
  std::mt19937 random(20261214);
  int queued = 0;
  // Lets the worker through its waits and the agent through its backlog.
  const auto keepGoing = [&] {
    t.Poll();
    if (t.host().GetClock().Sleepers() > 0) t.host().GetClock().Advance(seconds(300));
    EXPECT_LE(agent->events().freeswitch_channels().size(),
              qv_videointercom::FreeswitchChannelList::kMaxChannels);
    EXPECT_LE(agent->patron().pending_events(), event_backlog::kCapacity);
  };
  for (int step = 0; step < 40; ++step) {
    for (int i = 0; i < 5; ++i)
      agent->patron().queue_info_event("198.51.100.7", "192.168.1.20", std::to_string(++queued));
    actions[random() % actions.size()]();
    for (int pass = 0; pass < 20; ++pass) {
      keepGoing();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.SetDropAfterLogin(false);
  }
  ASSERT_TRUE(WaitUntil([&] {
    keepGoing();
    return agent->patron().queued_info_events().empty() && agent->patron().link_status().attached;
  }));

  std::map<std::string, int> received;
  for (const auto& command : server.Commands()) {
    if (command.line == "sendevent SEND_INFO" && !command.ignored) ++received[command.body];
  }
  int lost = 0;
  for (int n = 1; n <= queued; ++n) {
    const int times = received[std::to_string(n)];
    EXPECT_LE(times, 1) << "INFO " << n;
    if (times == 0) ++lost;
  }
  EXPECT_LE(lost, abrupt);
  agent->patron().stop();
  t.DeleteAgent();
}

const Strings kCommands = {"xml_flush_cache", "reloadacl", "sofia profile commserver rescan",
                           "reload mod_sofia", "sofia profile commserver restart reloadxml"};

// The switch goes down after reading a command and before answering it.
// Whether it ran the command or not, it is not sent again: a switch that
// comes back has reloaded by itself, and a repeated "reload mod_sofia" or
// "uuid_recv_dtmf" does harm. What was still queued goes out once.
TEST_F(Link, ACommandWrittenToTheSwitchIsNeverSentAgain) {
  StartAgent();
  ASSERT_TRUE(Settled(1));
  server.DropOnApiCommand(3);
  for (size_t i = 0; i < 3; ++i) agent->patron().queue_command(kCommands[i]);
  ASSERT_TRUE(Attached(2));
  for (size_t i = 3; i < kCommands.size(); ++i) agent->patron().queue_command(kCommands[i]);
  ASSERT_TRUE(WaitUntil([&] { return Lines(2).size() == AttachLines().size() + 2; }));

  Strings first = Lines(1);
  first.erase(first.begin(), first.begin() + AttachLines().size());
  EXPECT_EQ(first, (Strings{"api xml_flush_cache", "api reloadacl", "api sofia profile commserver rescan"}));
  EXPECT_TRUE(server.Commands(1).back().dropped);
  Strings second = AttachLines();
  second.insert(second.end(), {"api reload mod_sofia", "api sofia profile commserver restart reloadxml"});
  EXPECT_EQ(Lines(2), second);
  // A command leaves the queue once answered, just after the switch saw it.
  EXPECT_TRUE(WaitUntil([&] { return agent->patron().queued_commands().empty(); }));
}

// The switch stops (SHUTDOWN, then its goodbye) while commands and SIP INFOs
// stream to it. One it said goodbye before answering did not run: it goes
// out again on the next connection. Each arrives once, in queue order.
TEST_F(Link, WhatTheSwitchSaidGoodbyeBeforeAnsweringIsSentOnTheNextConnection) {
  StartAgent();
  ASSERT_TRUE(Settled(1));
  constexpr int kEach = 100;
  for (int i = 0; i < kEach; ++i) {
    agent->patron().queue_command("uuid_recv_dtmf leg-" + std::to_string(i) + " 1@250");
    agent->patron().queue_info_event("198.51.100.7", "192.168.1.20", std::to_string(i));
  }
  ASSERT_TRUE(server.WaitFor(
      [](const std::vector<fsemu::EslCommand>& commands) { return commands.size() > 40; }, 20000));
  ASSERT_EQ(server.EmitShutdown(), 1);
  ASSERT_TRUE(Attached(2));
  ASSERT_TRUE(WaitUntil([&] {
    return agent->patron().queued_commands().empty() && agent->patron().queued_info_events().empty();
  }));

  Strings commands;
  Strings infos;
  for (int connection : {1, 2}) {
    for (const auto& command : server.Commands(connection)) {
      if (command.line.rfind("api uuid_recv_dtmf", 0) == 0) commands.push_back(command.line);
      if (command.line == "sendevent SEND_INFO") infos.push_back(command.body);
    }
  }
  Strings expectedCommands;
  Strings expectedInfos;
  for (int i = 0; i < kEach; ++i) {
    expectedCommands.push_back("api uuid_recv_dtmf leg-" + std::to_string(i) + " 1@250 ");
    expectedInfos.push_back(std::to_string(i));
  }
  EXPECT_EQ(commands, expectedCommands);
  EXPECT_EQ(infos, expectedInfos);
}

// A switch that takes the login and drops it at once is retried with the
// growing delay, and says each warning once a minute at most.
TEST_F(Link, APeerThatDropsEveryLoginIsRetriedWithTheGrowingDelay) {
  LogCapture log;
  server.SetDropAfterLogin(true);
  StartAgent();
  const std::vector<unsigned> expected = {1, 1, 1, 1, 1, 1, 3, 3};
  for (size_t login = 0; login < expected.size(); ++login) {
    // Each login is lost before it subscribes: no STARTUP.
    ASSERT_TRUE(WaitUntil([&] { return agent->patron().link_status().attaches == login + 1; })) << login;
    ASSERT_TRUE(t.host().GetClock().WaitForSleepers(1, std::chrono::seconds(20))) << login;
    ASSERT_EQ(agent->patron().reconnect_wait(), expected[login]) << login;
    // The switch keeps the ninth link: changed before the clock lets the
    // worker connect again, or that login could still be dropped.
    if (login + 1 == expected.size()) server.SetDropAfterLogin(false);
    t.host().GetClock().Advance(seconds(expected[login]));
  }
  // 8 logins in 12 s of the host clock, and no warning said twice.
  Strings warnings = log.Warnings();
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(std::adjacent_find(warnings.begin(), warnings.end()), warnings.end());

  // After the link held for a while, a loss is retried at once and the
  // delay has started over.
  ASSERT_TRUE(Settled(9));
  EXPECT_EQ(agent->patron().next_reconnect_wait(), 1u);
  ASSERT_EQ(server.DropClients(), 1);
  ASSERT_TRUE(Attached(10));
  EXPECT_EQ(Pending("SHUTDOWN"), 0);
}

TEST_F(Link, TheSwitchShuttingDownIsSeenOnceWhileTheLinkRetries) {
  StartAgent();
  ASSERT_TRUE(Settled(1));
  server.SetRefuseConnections(true);  // and stays down
  server.EmitShutdown();
  for (int failure = 1; failure <= 3; ++failure) {
    ASSERT_TRUE(Failed(failure));
    t.host().GetClock().Advance(seconds(1));
  }
  t.Poll();  // STARTUP, FreeSWITCH's SHUTDOWN, the link's three SHUTDOWNs
  EXPECT_FALSE(agent->events().freeswitch_running());
  EXPECT_EQ(t.Journal(qv::JournalEntry::kUiData), Strings{"<IntercomDeviceChanged/>"});
}

TEST_F(Link, StopEndsALongWaitAtOnce) {
  server.Stop();
  StartAgent();
  ASSERT_TRUE(Failed(1));  // the manual clock never moves: the wait would last forever
  const auto started = std::chrono::steady_clock::now();
  agent->patron().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
  EXPECT_FALSE(agent->patron().is_running());
  EXPECT_EQ(t.host().GetClock().Sleepers(), 0);
}

TEST_F(Link, EventsWaitingWhenTheAgentIsDeletedAreNeverDispatched) {
  StartAgent();
  ASSERT_TRUE(Attached(1));
  ASSERT_EQ(server.EmitJson(SampleJson("0014-CUSTOM-sofia__register.raw")), 1);
  ASSERT_TRUE(WaitUntil([&] { return Pending("") == 1; }));
  t.DeleteAgent();
  t.Poll();  // the operations still run, cancelled
  EXPECT_TRUE(t.Journal(qv::JournalEntry::kEvent).empty());
  EXPECT_TRUE(t.Journal(qv::JournalEntry::kUiData).empty());
}

// The agent deleted on one thread while another runs its queue and is in
// the middle of dispatching one of its events: the deletion waits for that
// dispatch, so nothing reaches a deleted agent.
TEST(EventOps, DeletingTheAgentWaitsForAnEventBeingDispatched) {
  testing_support::TestHost t;
  t.host().GetConfigManager().Set("esl_port", std::to_string(ClosedPort()));
  auto& agent = t.CreateAgent();

  std::mutex mutex;
  std::condition_variable changed;
  bool dispatching = false;
  bool released = false;
  // The register event tells the user interfaces first: hold the dispatch there.
  t.host().SetJournalListener([&](const qv::JournalEntry& entry) {
    if (entry.kind != qv::JournalEntry::kUiData) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (dispatching) return;
    dispatching = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  agent.events().post(JsonMessage(SampleJson("0014-CUSTOM-sofia__register.raw")));
  std::thread queue([&] {
    auto& context = t.host().GetIoService(testing_support::TestHost::kAgentId);
    context.restart();
    context.poll();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, seconds(20), [&] { return dispatching; }));
  }

  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    t.DeleteAgent();
    deleted = true;
  });
  // A deletion that does not wait for the dispatch ends long before this;
  // one that waits cannot end at all. The outcome does not depend on the delay.
  const bool deleted_while_dispatching =
      WaitUntil([&] { return deleted.load(); }, std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  deleter.join();
  queue.join();
  t.host().SetJournalListener(nullptr);
  EXPECT_FALSE(deleted_while_dispatching);
  EXPECT_EQ(t.Journal(qv::JournalEntry::kUiData), Strings{"<IntercomDeviceChanged/>"});
}

// A flood of events of distinct calls. The link's backlog stays within its
// bound (the reader pauses and the rest waits at the switch), work posted to
// the agent's queue meanwhile runs after one batch at most, nothing is lost,
// and a shutdown drops what still waits instead of working through it.
TEST_F(Link, AFloodStaysBoundedAndOtherWorkWaitsForOneBatchAtMost) {
  StartAgent();
  ASSERT_TRUE(Attached(1));
  ASSERT_TRUE(WaitUntil([&] { return Pending("STARTUP") == 1; }));
  t.Poll();
  constexpr size_t kCalls = 3 * event_backlog::kCapacity;
  std::string flood;
  for (size_t call = 0; call < kCalls; ++call) {
    flood += fsemu::FrameEvent(
        esl::EventFormat::Json,
        Json({{"Event-Name", "CHANNEL_CREATE"}, {"Unique-ID", "flood-" + std::to_string(call)}}));
  }
  ASSERT_EQ(server.EmitRaw(flood), 1);
  ASSERT_TRUE(
      WaitUntil([&] { return agent->events().pending_event_names().size() == event_backlog::kCapacity; }));

  auto& queue = t.host().GetQueue(testing_support::TestHost::kAgentId);
  auto& context = queue.Context();
  bool ran = false;
  queue.Post([&ran] { ran = true; });
  context.restart();
  while (!ran) ASSERT_EQ(context.run_one(), 1u);
  EXPECT_LE(agent->events().freeswitch_channels().size(), event_backlog::kBatch);

  // The rest comes through, never more than the bound waiting at once.
  size_t most_waiting = 0;
  ASSERT_TRUE(WaitUntil([&] {
    most_waiting = std::max(most_waiting, agent->events().pending_event_names().size());
    context.restart();
    context.poll();
    const auto channels = agent->events().freeswitch_channels();
    return !channels.empty() && channels.back().GetUuid() == "flood-" + std::to_string(kCalls - 1);
  }));
  EXPECT_LE(most_waiting, event_backlog::kCapacity);

  // Another flood, and the agent shut down in the middle of it.
  flood.clear();
  for (size_t call = 0; call < kCalls; ++call) {
    flood += fsemu::FrameEvent(
        esl::EventFormat::Json,
        Json({{"Event-Name", "CHANNEL_DESTROY"}, {"Unique-ID", "flood-" + std::to_string(call)}}));
  }
  ASSERT_EQ(server.EmitRaw(flood), 1);
  ASSERT_TRUE(
      WaitUntil([&] { return agent->events().pending_event_names().size() == event_backlog::kCapacity; }));
  const auto started = std::chrono::steady_clock::now();
  t.Destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
  EXPECT_TRUE(agent->events().pending_event_names().empty());
  t.Poll();
  // None of the second flood was handled: the newest channels stay.
  EXPECT_EQ(agent->events().freeswitch_channels().size(),
            qv_videointercom::FreeswitchChannelList::kMaxChannels);
}

// A switch that accepts a connection and then hangs: before its greeting,
// or after accepting the password.
class HungSwitch {
 public:
  explicit HungSwitch(bool greets) : greets_(greets) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~HungSwitch() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listen_fd_, stop_[0], stop_[1]}) ::close(fd);
  }
  int Port() const { return port_; }
  std::string Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  // Waits for |fd| or the stop pipe; false when stopped.
  bool WaitFor(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return !(fds[1].revents & POLLIN);
  }
  void Run() {
    if (!WaitFor(listen_fd_)) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (greets_) Write(client, "Content-Type: auth/request\n\n");
    bool authenticated = false;
    char buffer[4096];
    while (WaitFor(client)) {
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, static_cast<size_t>(n));
      if (greets_ && !authenticated && received_.find("\n\n") != std::string::npos) {
        authenticated = true;
        Write(client, "Content-Type: command/reply\nReply-Text: +OK accepted\n\n");
      }
    }
    ::close(client);
  }
  static void Write(int fd, const std::string& text) {
    (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }

  bool greets_;
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

class HungLink : public ::testing::TestWithParam<bool> {};

TEST_P(HungLink, StopEndsTheWorkerBeforeTheAgentGoes) {
  HungSwitch hung(GetParam());
  testing_support::TestHost t;
  t.host().GetConfigManager().Set("esl_port", std::to_string(hung.Port()));
  // Waits longer than stop's one-second join.
  qv_videointercom::esl_encapsulator handle(1500);
  auto& agent = t.CreateAgent("", handle);
  agent.patron().start();
  const std::string awaited = GetParam() ? "event json" : "";
  ASSERT_TRUE(WaitUntil([&] { return hung.Received().find(awaited) != std::string::npos; }));
  const auto started = std::chrono::steady_clock::now();
  agent.patron().stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));
  t.DeleteAgent();  // a worker still running would now touch a deleted agent
  t.Poll();
}

INSTANTIATE_TEST_SUITE_P(Link, HungLink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& instance) {
                           return instance.param ? "AfterTheGreeting" : "BeforeTheGreeting";
                         });

TEST(Subscriptions, KeysAreUniqueAndOnlyPlainXmlOrJsonWithANameAreTaken) {
  event_socket_patron patron({}, {}, nullptr);
  patron.register_for_event("CHANNEL_CREATE", qv_videointercom::ESL_EVENT_TYPE_PLAIN);
  patron.register_for_event("CHANNEL_CREATE", qv_videointercom::ESL_EVENT_TYPE_JSON);
  patron.register_for_event("CUSTOM", "sofia::register", qv_videointercom::ESL_EVENT_TYPE_JSON);
  patron.register_for_event("", qv_videointercom::ESL_EVENT_TYPE_JSON);
  patron.register_for_event("CUSTOM", "", qv_videointercom::ESL_EVENT_TYPE_JSON);
  patron.register_for_event("", "sofia::register", qv_videointercom::ESL_EVENT_TYPE_JSON);
  patron.register_for_event("API", 3);
  EXPECT_EQ(patron.subscriptions(),
            (std::map<std::string, int>{{"CHANNEL_CREATE", 2}, {"CUSTOM sofia::register", 2}}));
  EXPECT_TRUE(patron.registration_pending());
  EXPECT_TRUE(patron.is_running());  // until stopped, also before the start
}

// A switch whose every subscription waits until the test lets it through.
class SlowSubscriptions : public qv_videointercom::esl_encapsulator {
 public:
  bool connected() const override { return connected_; }
  esl::Status connect(const std::string&, int, const std::string&, const std::string&) override {
    connected_ = true;
    return esl::Status::Success;
  }
  void disconnect() override { connected_ = false; }
  esl::Status send(const std::string&) override { return esl::Status::Success; }
  esl::Status sendevent(const esl::Event&) override { return esl::Status::Success; }
  esl::Status events(esl::EventFormat, const std::string& value) override {
    std::unique_lock<std::mutex> lock(mutex_);
    subscribing_.push_back(value);
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return esl::Status::Success;
  }
  esl::Status recv_event_timed(int, bool, std::unique_ptr<esl::Event>* out) override {
    out->reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return esl::Status::Success;
  }
  bool WaitForSubscription() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, seconds(20), [this] { return !subscribing_.empty(); });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::atomic<bool> connected_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> subscribing_;
  bool released_ = false;
};

TEST(Subscriptions, AddingOneNeverWaitsForASubscriptionUnderWay) {
  testing_support::TestHost t;
  SlowSubscriptions handle;
  event_socket_patron patron([](const esl::Event&) {}, [](std::function<void()>) {}, &handle);
  patron.register_for_event("CHANNEL_CREATE", qv_videointercom::ESL_EVENT_TYPE_JSON);
  patron.start();
  ASSERT_TRUE(handle.WaitForSubscription());
  std::atomic<bool> added{false};
  std::thread adder([&] {
    patron.register_for_event("API", qv_videointercom::ESL_EVENT_TYPE_JSON);
    added = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return added.load(); }, seconds(5)));
  handle.Release();
  adder.join();
  EXPECT_EQ(patron.subscriptions().size(), 2u);
  // Added after the pass began: still to be sent.
  EXPECT_TRUE(patron.registration_pending());
  patron.stop();
}

TEST(Subscriptions, TextThatWouldStartAnotherCommandIsRefused) {
  event_socket_patron patron({}, {}, nullptr);
  EXPECT_TRUE(patron.queue_command("xml_flush_cache"));
  EXPECT_FALSE(patron.queue_command("reloadacl\n\napi fsctl shutdown"));
  EXPECT_FALSE(patron.queue_command("reloadacl\r"));
  EXPECT_FALSE(patron.queue_command(""));
  EXPECT_FALSE(patron.queue_info_event("198.51.100.7\nx: y", "192.168.1.20", "<request/>"));
  EXPECT_TRUE(patron.queue_info_event("198.51.100.7", "192.168.1.20", "line one\nline two"));
  EXPECT_EQ(patron.queued_commands(), Strings{"xml_flush_cache"});
  EXPECT_EQ(patron.queued_info_events().size(), 1u);
}

}  // namespace
}  // namespace eventlink_test
