// The comm server's share of FreeSWITCH's events, as the agent's dispatcher
// hands them over: remote events sent by SIP INFO and the STUN address
// learned when the "commserver" profile starts.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogLines.h"
#include "TestHost.h"
#include "commserver/CommServerEvent.h"
#include "commserver/CommserverEvents.h"
#include "commserver/CommserverManager.h"
#include "directory/ResidenceController.h"
#include "esl/Event.h"
#include "esl/HeaderList.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/event_socket_patron.h"
#include "fsemu/EventEncoder.h"
#include "kestrin/CmdMessage.h"
#include "support/AgentView.h"

namespace remote_test {
namespace {

using Strings = std::vector<std::string>;
using qv_videointercom::Client;
using qv_videointercom::Disabled;
using qv_videointercom::NotSet;
using qv_videointercom::Server;

esl::HeaderList Named(const std::string& name, esl::HeaderList more = {}) {
  more.insert(more.begin(), {"Event-Name", name});
  return more;
}

esl::HeaderList Custom(const std::string& subclass, esl::HeaderList more) {
  more.insert(more.begin(), {{"Event-Subclass", subclass}, {"Event-Name", "CUSTOM"}});
  return more;
}

// An event's JSON as FreeSWITCH writes it ("_body" for a body).
std::string Json(const esl::HeaderList& headers, const std::string& body = "") {
  esl::HeaderList all = headers;
  if (!body.empty()) all.emplace_back("Content-Length", std::to_string(body.size()));
  return fsemu::EncodeJson(all, body);
}

// An agent on the test host whose link is never started: events are posted
// as the link posts them and dispatched by polling.
class CommserverEventsFixture : public ::testing::Test {
 protected:
  CommserverEventsFixture() : agent(&t.CreateAgent()) {}

  void Deliver(const std::string& json) {
    auto message = std::make_unique<esl::Event>(esl::EventType::SOCKET_DATA);
    message->AddHeader("Content-Length", std::to_string(json.size()));
    message->AddHeader("Content-Type", "text/event-json");
    message->SetBody(json);
    agent->events().post(std::move(message));
    t.Poll();
  }
  void Deliver(const esl::HeaderList& headers, const std::string& body = "") { Deliver(Json(headers, body)); }
  // An event the link makes itself (STARTUP, SHUTDOWN).
  void Synthesise(esl::EventType type) {
    agent->events().post(esl::Event::Create(type));
    t.Poll();
  }
  // FreeSWITCH's answer to the query |name|, as the link hands it over.
  void Answer(const std::string& name, const std::string& answer) {
    auto event = esl::Event::Create(esl::EventType::COMMAND);
    event->AddHeader(qv_videointercom::event_socket_patron::kQueryHeader, name);
    event->SetBody(answer);
    agent->events().post(std::move(event));
    t.Poll();
  }

  qv_videointercom::CommserverManager& commserver() { return CommserverOf(*agent); }
  std::vector<std::string> Journal(qv::JournalEntry::Kind kind) const { return t.Journal(kind); }
  std::vector<std::string> Queued() const { return t.QueuedCommands(); }

  testing_support::LogLines log;
  testing_support::TestHost t;
  qv_videointercom::IntercomAgent* agent;
};

using StunEvents = CommserverEventsFixture;

TEST_F(StunEvents, RegistersForTheProfileStartAndRemoteEvents) {
  const auto subscriptions = agent->patron().subscriptions();
  EXPECT_EQ(subscriptions.count("CUSTOM sofia::profile_start"), 1u);
  EXPECT_EQ(subscriptions.count("RECV_INFO"), 1u);
}

esl::HeaderList ProfileStart(const std::string& profile, const std::string& uri) {
  return Custom("sofia::profile_start",
                {{"module_name", "mod_sofia"}, {"profile_name", profile}, {"profile_uri", uri}});
}

TEST_F(StunEvents, ClientStunFailuresRetryWithGrowingDelaysUntilASuccess) {
  commserver().SetMode(Client);
  std::vector<std::uint64_t> delays;
  for (int failure = 0; failure < 5; ++failure) {
    Deliver(ProfileStart("commserver", "sip:mod_sofia@203.0.113.7:0"));
    delays.push_back(t.host().TimerIntervalMs(CommserverEventsOf(*agent).reload_timer()) / 1000);
  }
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{30, 40, 40, 50, 50}));
  EXPECT_TRUE(commserver().GetStunAddress().empty());

  // Each expiry restarts the profile; the timer stays until the profile reports.
  t.Advance(std::chrono::seconds(100));
  EXPECT_EQ(Queued(), (Strings{"sofia profile commserver restart reloadxml",
                               "sofia profile commserver restart reloadxml"}));
  const qv::ID::Timer timer = CommserverEventsOf(*agent).reload_timer();
  EXPECT_TRUE(t.host().TimerArmed(timer));

  Deliver(ProfileStart("commserver", "sip:mod_sofia@203.0.113.7:5080"));
  EXPECT_EQ(commserver().GetStunAddress(), "203.0.113.7");
  EXPECT_EQ(CommserverEventsOf(*agent).reload_timer(), 0u);
  EXPECT_FALSE(t.host().TimerArmed(timer));

  Deliver(ProfileStart("commserver", "sip:mod_sofia@203.0.113.7:0"));  // back to the first delay
  EXPECT_EQ(t.host().TimerIntervalMs(CommserverEventsOf(*agent).reload_timer()), 30000u);
}

TEST_F(StunEvents, ProfileStartsOutsideAClientCommserverChangeNothing) {
  const std::vector<std::pair<qv_videointercom::CommserverMode, std::string>> cases = {
      {Server, "commserver"}, {Disabled, "commserver"}, {Client, "external"}};
  for (const auto& [mode, profile] : cases) {
    commserver().SetMode(mode);
    Deliver(ProfileStart(profile, "sip:mod_sofia@203.0.113.7:0"));
    Deliver(ProfileStart(profile, "sip:mod_sofia@198.51.100.1:5080"));
    EXPECT_EQ(CommserverEventsOf(*agent).reload_timer(), 0u) << profile;
    EXPECT_TRUE(commserver().GetStunAddress().empty()) << profile;
  }
  EXPECT_EQ(log.Count("profile: commserver started with uri: "), 4);
}

// FreeSWITCH's answer to "sofia xmlstatus profile commserver", as the real
// one gives it for a running profile (trimmed) and for none.
const char kRunningProfile[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<profile>\n  <profile-info>\n"
    "    <name>commserver</name>\n    <sip-ip>127.0.3.1</sip-ip>\n    <ext-sip-ip>192.0.2.2</ext-sip-ip>\n"
    "    <url>sip:mod_sofia@192.0.2.2:5082</url>\n  </profile-info>\n</profile>\n";
const char kNoProfile[] = "Invalid Profile!\n";

// The profile's start at FreeSWITCH's boot comes before the link: at every
// attach the agent asks how the profile stands instead of restarting it.
TEST_F(StunEvents, ClientModeAsksFreeswitchForTheProfileAtEveryAttach) {
  commserver().SetMode(Client);
  Synthesise(esl::EventType::STARTUP);
  EXPECT_EQ(CommserverEventsOf(*agent).reload_timer(), 0u);
  const Strings queued = Queued();
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "sofia xmlstatus profile commserver"), 1);
  Answer("commserver-profile", kRunningProfile);
  EXPECT_EQ(commserver().GetStunAddress(), "192.0.2.2");
  EXPECT_EQ(CommserverEventsOf(*agent).reload_timer(), 0u);

  // Not running yet: its start will say; should it not come, it is restarted.
  Synthesise(esl::EventType::STARTUP);
  Answer("commserver-profile", kNoProfile);
  ASSERT_NE(CommserverEventsOf(*agent).reload_timer(), 0u);
  EXPECT_EQ(t.host().TimerIntervalMs(CommserverEventsOf(*agent).reload_timer()), 30000u);
  const qv::ID::Timer timer = CommserverEventsOf(*agent).reload_timer();
  Synthesise(esl::EventType::SHUTDOWN);
  EXPECT_EQ(CommserverEventsOf(*agent).reload_timer(), 0u);
  EXPECT_FALSE(t.host().TimerArmed(timer));
}

// A SEND_REMOTE_EVENT message as another controller's comm server client
// sends it.
std::string RemoteEvent(const std::string& command,
                        const std::vector<std::pair<std::string, std::string>>& params) {
  qv::CmdMessage message(command);
  for (const auto& [name, value] : params) message.AddParam(name, name == "id" ? "INTEGER" : "STRING", value);
  return message.ToXml();
}

class RemoteEvents : public CommserverEventsFixture {
 protected:
  RemoteEvents() {
    commserver().SetMode(Server);
    commserver().GetControllers()->Add(
        std::make_shared<qv_videointercom::ResidenceController>("Maple", "198.51.100.7", 201, "g"));
    commserver().GetEvents()->Add(std::make_shared<qv_videointercom::CommServerEvent>(500003, "Gate"));
  }

  // An INFO as FreeSWITCH reports it: outside a call without a network
  // address, inside one with it.
  void Receive(const std::string& body, const std::string& network_ip, const std::string& from_host,
               const std::string& contact_host) {
    esl::HeaderList headers = Named("RECV_INFO", {{"SIP-Content-Type", "text/plain"}});
    if (!from_host.empty()) headers.emplace_back("SIP-From-Host", from_host);
    if (!contact_host.empty()) headers.emplace_back("SIP-Contact-Host", contact_host);
    if (!network_ip.empty()) headers.emplace_back("variable_sip_network_ip", network_ip);
    Deliver(headers, body);
  }

  Strings Fired() const { return Journal(qv::JournalEntry::kEvent); }
};

TEST_F(RemoteEvents, OnlyAKnownEventFromAResidenceControllerFires) {
  const std::string gate = RemoteEvent("SEND_REMOTE_EVENT", {{"name", "Gate"}, {"id", "500001"}});
  const std::string maple = "198.51.100.7";
  struct Case {
    std::string body;
    std::string network_ip;
    std::string from_host;
    std::string contact_host;
    const char* line;  // what the agent logs; null when it fires
  };
  const std::vector<Case> cases = {
      {gate, "", maple, maple, nullptr},  // as FreeSWITCH reports an INFO outside a call
      {gate, maple, maple, maple, nullptr},
      {gate, "", "10.0.0.2", maple, "its From host 10.0.0.2 is not a residence controller"},
      {gate, "", maple, "203.0.113.9", "its Contact host 203.0.113.9 is not a residence controller"},
      {gate, "", maple, "", "its Contact host empty is not a residence controller"},
      {gate, "203.0.113.9", maple, maple, "Ignoring message from 203.0.113.9: not a residence controller"},
      {gate, "", "", "", "its From host empty is not a residence controller"},
      {RemoteEvent("SEND_REMOTE_EVENT", {{"name", "Garage"}, {"id", "500001"}}), "", maple, maple,
       "Could not find local event name Garage"},
      {RemoteEvent("SEND_REMOTE_EVENT", {{"name", "Gate"}}), "", maple, maple,
       "XML is missing required parameters"},
      {RemoteEvent("SEND_REMOTE_EVENT", {{"id", "7"}}), "", maple, maple,
       "XML is missing required parameters"},
      {RemoteEvent("SEND_REMOTE_EVENT", {{"name", "Gate"}, {"id", "0"}}), "", maple, maple,
       "XML is missing required parameters"},
      {RemoteEvent("SET_STRICT", {{"name", "Gate"}, {"id", "1"}}), "", maple, maple,
       "Ignoring message: command SET_STRICT is not SEND_REMOTE_EVENT"},
      {"<request><command>SEND_REMOTE_EVENT</command></request>", "", maple, maple,
       "XML is missing required parameters"},
      {"<request><command>SEND_REMOTE_EVENT", "", maple, maple, "XML is malformed"},
      {"", "", maple, maple, "XML is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " from " + c.network_ip + "/" + c.from_host + "/" + c.contact_host);
    const size_t fired = Fired().size();
    const int logged = c.line ? log.Count(c.line) : 0;
    Receive(c.body, c.network_ip, c.from_host, c.contact_host);
    if (c.line) {
      EXPECT_EQ(Fired().size(), fired);
      EXPECT_EQ(log.Count(c.line), logged + 1);
    } else {
      EXPECT_EQ(Fired(), Strings(fired + 1, "Gate"));
      EXPECT_TRUE(log.Contains("Firing event: ID=500003, Name=Gate"));
    }
  }
}

TEST_F(RemoteEvents, NothingFiresUnlessThisControllerIsTheCommserver) {
  const std::string gate = RemoteEvent("SEND_REMOTE_EVENT", {{"name", "Gate"}, {"id", "500001"}});
  for (auto mode : {Client, Disabled, NotSet}) {
    commserver().SetMode(mode);
    Receive(gate, "198.51.100.7", "198.51.100.7", "198.51.100.7");
  }
  EXPECT_TRUE(Fired().empty());
  EXPECT_EQ(log.Count("Ignoring message: this controller is not a comm server"), 3);
}

TEST_F(RemoteEvents, LineFeedsInTheEventTextAreDroppedBeforeParsing) {
  // A raw line feed inside a JSON string is not JSON; FreeSWITCH's own
  // events never carry one, but the body is cleaned all the same.
  const std::string body = RemoteEvent("SEND_REMOTE_EVENT", {{"name", "Gate"}, {"id", "500001"}});
  std::string json = Json(
      Named("RECV_INFO", {{"SIP-From-Host", "198.51.100.7"}, {"SIP-Contact-Host", "198.51.100.7"}}), body);
  json.insert(json.find("<command>"), "\n");
  json.insert(json.find("{") + 1, "\n");
  Deliver(json);
  EXPECT_EQ(Fired(), Strings{"Gate"});
}

TEST(CommserverModeMetric, NamesEachMode) {
  EXPECT_EQ(qv_videointercom::GetCSModeString(NotSet), "Not Set");
  EXPECT_EQ(qv_videointercom::GetCSModeString(Disabled), "Disabled");
  EXPECT_EQ(qv_videointercom::GetCSModeString(Client), "Client");
  EXPECT_EQ(qv_videointercom::GetCSModeString(Server), "Server");
}

}  // namespace
}  // namespace remote_test
