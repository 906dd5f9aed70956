// One scenario against fsemu and against the real FreeSWITCH, through the
// agent's own event socket client: what each answers to the agent's
// subscriptions and queries, and how each reports a residence's INFO. Where
// the two differ in what the agent sees, fsemu is the one to fix.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "HomeFixture.h"
#include "esl/Connection.h"
#include "fsemu/EslServer.h"
#include "fsemu/InfoBridge.h"

namespace freeswitch_test {
namespace {

// What the agent's client received.
struct Received {
  // One status per key of kSubscriptions, in that order, so comparing the vectors matches each
  // key's reply across the two switches.
  std::vector<esl::Status> subscriptions;
  // One reply per entry of kQueries, in the same order.
  std::vector<std::string> answers;
  std::set<std::string> info_headers;  // those that say who sent a RECV_INFO
  // Stays empty when no RECV_INFO arrived within Exchange's wait.
  std::string info_content_type;
};

// The agent's subscriptions and queries.
const std::vector<std::string> kSubscriptions = {"API",
                                                 "BACKGROUND_JOB",
                                                 "CHANNEL_CREATE",
                                                 "CHANNEL_DESTROY",
                                                 "CUSTOM sofia::gateway_state",
                                                 "CUSTOM sofia::profile_start",
                                                 "CUSTOM sofia::register",
                                                 "RECV_INFO",
                                                 "SHUTDOWN",
                                                 "STARTUP"};
// The second query names a profile the agent's configuration does not define, so the error reply
// is compared too.
const std::vector<std::string> kQueries = {"sofia xmlstatus profile internal reg",
                                           "sofia xmlstatus profile nosuch"};

// Only header names are compared, never values, because the two runs carry different addresses;
// e.g. "SIP-From-Host" matches, "Event-Name" does not.
bool SaysWhoSent(std::string_view name) {
  return name.rfind("SIP-", 0) == 0 || name.find("Network") != std::string_view::npos ||
         name.find("network") != std::string_view::npos;
}

// Speaks as the agent does: same client, password and JSON event format. It subscribes to each
// key, runs each query, calls |sendInfo| and keeps the first RECV_INFO.
Received Exchange(int port, const std::function<void()>& sendInfo) {
  Received received;
  esl::Connection client([] { return std::chrono::steady_clock::now(); });
  EXPECT_EQ(client.Connect("127.0.0.1", port, "", "TideRun", 5000), esl::Status::Success);
  for (const std::string& key : kSubscriptions) {
    received.subscriptions.push_back(client.Events(esl::EventFormat::Json, key));
  }
  for (const std::string& query : kQueries) {
    std::string answer;
    // Each query goes out as an event-socket "api" command ending in a blank line.
    EXPECT_EQ(client.Execute("api " + query + " \n\n", &answer), esl::Status::Success) << query;
    received.answers.push_back(answer);
  }
  sendInfo();
  // Gives up after 100 timed receives, leaving the info fields empty; other subscribed events
  // arriving meanwhile are skipped.
  for (int i = 0; i < 100; ++i) {
    std::unique_ptr<esl::Event> message;
    if (client.RecvEventTimed(200, true, &message) != esl::Status::Success || !message) continue;
    // Bodies are JSON because every subscription above asked for EventFormat::Json.
    const auto event = esl::Event::FromJson(message->Body());
    if (!event || event->Type() != esl::EventType::RECV_INFO) continue;
    for (const esl::EventHeader header : event->Headers()) {
      if (SaysWhoSent(header.name)) received.info_headers.emplace(header.name);
    }
    received.info_content_type = event->HeaderOr("SIP-Content-Type");
    // Only the first RECV_INFO counts.
    break;
  }
  return received;
}

using CompareTest = HomeFixture;

TEST_F(CompareTest, FsemuAnswersAndReportsAsTheRealSwitchDoes) {
  StartHome();
  StartFreeswitch();
  // Against the real switch the INFO is real SIP, sent by sipp from the peers' address to port
  // 5060.
  const Received real = Exchange(eslPort_, [this] {
    Sipp& info = AddSipp(
        "info", "info.xml", Peers(), NextPort(),
        {Switch() + ":5060", "-key", "event", "Gate", "-key", "id", "1", "-key", "from_host", Peers()});
    EXPECT_EQ(info.Wait(), 0);
  });

  // fsemu has no SIP side: a SEND_INFO command whose From names the peers' address is turned into
  // RECV_INFO headers by InfoBridge and emitted directly.
  fsemu::EslServer emulated;
  ASSERT_TRUE(emulated.Start());
  const Received fake = Exchange(emulated.Port(), [&] {
    fsemu::EslCommand sent;
    sent.line = "sendevent SEND_INFO";
    sent.headers = {{"content-type", "text/plain"},
                    {"to-uri", "sip:freeswitch@" + Switch()},
                    {"from-uri", "sip:freeswitch@" + Peers()}};
    emulated.EmitEvent(fsemu::InfoBridge::RecvInfoHeaders(sent), "<message/>");
  });

  EXPECT_EQ(fake.subscriptions, real.subscriptions);
  EXPECT_EQ(fake.answers, real.answers);
  // Without this, two switches that both report no sender headers would pass the next check.
  EXPECT_FALSE(real.info_headers.empty());
  EXPECT_EQ(fake.info_headers, real.info_headers);
  EXPECT_EQ(fake.info_content_type, real.info_content_type);
}

}  // namespace
}  // namespace freeswitch_test
