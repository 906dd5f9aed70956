// What each FreeSWITCH event does to the agent once it reaches the work queue.

#include <gtest/gtest.h>

#include "commserver/CommServerEvent.h"
#include "commserver/CommserverEvents.h"
#include "directory/ResidenceController.h"
#include "eventlink/AgentMetrics.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/StatsdClient.h"
#include "support/AgentEventsFixture.h"

namespace eventlink_test {
namespace {

using Strings = std::vector<std::string>;
using qv_videointercom::Client;
using qv_videointercom::Disabled;
using qv_videointercom::NotSet;
using qv_videointercom::Server;

// Log line that the shared call handler writes. Every CHANNEL_* event, INBOUND_CHAN and
// OUTBOUND_CHAN produces it, so counting it shows that the call path ran, whatever the event name.
constexpr const char* kCallHandler = "Received a requested ESL call event";

// Puts Event-Name at the front of whatever extra headers are passed, so the name is always the
// first header. Named("HEARTBEAT") with no extras gives just the one Event-Name header.
esl::HeaderList Named(const std::string& name, esl::HeaderList more = {}) {
  more.insert(more.begin(), {"Event-Name", name});
  return more;
}

// Puts both headers at the front in the order Event-Subclass, then Event-Name CUSTOM. The subclass
// is what the "CUSTOM sofia::..." subscription keys match on.
esl::HeaderList Custom(const std::string& subclass, esl::HeaderList more) {
  more.insert(more.begin(), {{"Event-Subclass", subclass}, {"Event-Name", "CUSTOM"}});
  return more;
}

using Dispatch = AgentFixture;

// Subscriptions are walked in their container's order. The expected list is sorted byte-wise, so
// each "CUSTOM sofia::..." key falls between CHANNEL_STATE and INBOUND_CHAN, and every key must
// ask for JSON.
TEST_F(Dispatch, SubscribesToEveryHandledEventInJsonInKeyOrder) {
  Strings keys;
  for (const auto& [key, format] : agent->patron().subscriptions()) {
    keys.push_back(key);
    EXPECT_EQ(format, qv_videointercom::ESL_EVENT_TYPE_JSON) << key;
  }
  EXPECT_EQ(keys, (Strings{"API", "BACKGROUND_JOB", "CHANNEL_ANSWER", "CHANNEL_CALLSTATE", "CHANNEL_CREATE",
                           "CHANNEL_DESTROY", "CHANNEL_EXECUTE", "CHANNEL_HANGUP", "CHANNEL_OUTGOING",
                           "CHANNEL_PROGRESS", "CHANNEL_STATE", "CUSTOM sofia::gateway_state",
                           "CUSTOM sofia::profile_start", "CUSTOM sofia::register", "INBOUND_CHAN",
                           "OUTBOUND_CHAN", "RECV_INFO", "SHUTDOWN", "STARTUP"}));
  // Right after the fixture builds the agent, the subscriptions are expected to still await
  // registration.
  EXPECT_TRUE(agent->patron().registration_pending());
}

// For each case, the test counts every handler fragment before delivery and then requires that
// only the fragments found inside the case's handler line have grown. A null line means none may
// grow. That covers HEARTBEAT and CHANNEL_BRIDGE, which are not subscribed, and the JSON that is
// cut short and cannot parse.
TEST_F(Dispatch, EachEventReachesItsHandlerAndNoOtherDoes) {
  struct Case {
    std::string json;
    const char* handler_line;  // null: no handler
  };
  const std::vector<Case> cases = {
      {Json(Named("CHANNEL_STATE", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("CHANNEL_CREATE", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("CHANNEL_CALLSTATE", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("CHANNEL_ANSWER", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("CHANNEL_EXECUTE", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("CHANNEL_PROGRESS", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("CHANNEL_OUTGOING", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("CHANNEL_HANGUP", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("INBOUND_CHAN", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("OUTBOUND_CHAN", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("CHANNEL_DESTROY", {{"Unique-ID", "u1"}})), kCallHandler},
      {Json(Named("API", {{"API-Command", "version"}})), "Received a requested ESL API event"},
      {SampleJson("0011-BACKGROUND_JOB.raw"), "Received an ESL BACKGROUND_JOB event"},
      {SampleJson("0014-CUSTOM-sofia__register.raw"), "Received an ESL CUSTOM event"},
      {SampleJson("0046-RECV_INFO.raw"), "esl_handle_recv_info_: Ignoring message"},
      {SampleJson("0002-STARTUP.raw"), "Freeswitch is running."},
      {Json(Named("HEARTBEAT")), nullptr},
      {Json(Named("CHANNEL_BRIDGE", {{"Unique-ID", "u2"}})), nullptr},
      {"{\"Event-Name\": \"CHANNEL_CREATE\", \"Unique-ID\": ", nullptr},  // cut short
  };
  // These are fragments, not whole lines, so a fragment matches by substring. "ESL API event" is
  // found inside "Received a requested ESL API event", but kCallHandler is not, so an API event
  // must raise only the second counter.
  const Strings handler_lines = {kCallHandler,       "ESL API event",         "BACKGROUND_JOB event",
                                 "ESL CUSTOM event", "esl_handle_recv_info_", "Freeswitch is"};
  for (const auto& c : cases) {
    // The trace shows at most the first 60 characters of the JSON, which is enough to tell the
    // cases apart.
    SCOPED_TRACE(c.json.substr(0, 60));
    std::vector<int> before;
    for (const auto& line : handler_lines) before.push_back(log.Count(line));
    Deliver(c.json);
    for (size_t i = 0; i < handler_lines.size(); ++i) {
      // A fragment is expected to grow only when the case has a handler line and that line
      // contains the fragment.
      const bool expected =
          c.handler_line && std::string(c.handler_line).find(handler_lines[i]) != std::string::npos;
      // Only growth is checked, not an exact count, so a handler that logs its line twice still
      // passes.
      EXPECT_EQ(log.Count(handler_lines[i]) - before[i] > 0, expected) << handler_lines[i];
    }
  }
  // Every delivered event, including the unparsable one, must be taken off the queue rather than
  // left waiting.
  EXPECT_TRUE(agent->events().pending_event_names().empty());
}

// The API reply is posted straight to the work queue as a SOCKET_DATA event with an api/response
// body and no JSON. No "Received a" handler line may appear, and the queue must end up empty.
TEST_F(Dispatch, ApiRepliesAndEventsWithoutJsonHaveNoHandler) {
  auto reply = std::make_unique<esl::Event>(esl::EventType::SOCKET_DATA);
  reply->AddHeader("Event-Name", "SOCKET_DATA");
  reply->AddHeader("Content-Type", "api/response");
  reply->SetBody("+OK\n");
  agent->events().post(std::move(reply));
  // Polling drains the work queue so the posted reply is actually dispatched.
  t.Poll();
  EXPECT_FALSE(log.Contains("Received a"));
  EXPECT_TRUE(agent->events().pending_event_names().empty());
}

// Six samples go in, but CHANNEL_STATE yields no metric, so five datagrams are expected: two
// creates, the answer, the hangup and the destroy, in delivery order.
TEST_F(Dispatch, ACallRecordsOneMetricPerChannelEventWithItsParameterRecord) {
  for (const char* file :
       {"0019-CHANNEL_STATE.raw", "0021-CHANNEL_CREATE.raw", "0031-CHANNEL_CREATE.raw",
        "0037-CHANNEL_ANSWER.raw", "0049-CHANNEL_HANGUP.raw", "0056-CHANNEL_DESTROY.raw"}) {
    DeliverSample(file);
  }
  const Strings datagrams = statsd.Take();
  Strings names;
  for (const auto& datagram : datagrams) {
    // The metric name is read between the first ':' and the first '|'. For a datagram shaped
    // "prefix:chan-answer|rest", the substring starts at colon + 1 and runs find('|') - colon - 1
    // characters, giving "chan-answer".
    const size_t colon = datagram.find(':');
    names.push_back(datagram.substr(colon + 1, datagram.find('|') - colon - 1));
  }
  EXPECT_EQ(names, (Strings{"chan-create", "chan-create", "chan-answer", "chan-hangup", "chan-destroy"}));
  // The size check comes after the name comparison so that a wrong count still reports the names,
  // and it guards the index into datagrams[2].
  ASSERT_EQ(datagrams.size(), 5u);
  // The answer's parameter record lists its keys in alphabetical order. The expected text must
  // keep that order to match FormatEvent byte for byte.
  EXPECT_EQ(
      datagrams[2],
      qv::StatsdClient::FormatEvent(
          "freeswitch.esl", "chan-answer",
          R"({"callee-aor":"1002@127.0.0.1","caller-aor":"1001@127.0.0.1",)"
          R"("channel-name":"sofia/internal/1002@127.0.0.1:5070",)"
          R"("channel-uuid":"6f095d10-4af9-4870-a134-1102cd6aed69",)"
          R"("connect-uuid":"d1be54ba-5f60-43d9-8feb-6822ed30e709","event-date":"2026-12-12 14:16:16",)"
          R"("event-name":"CHANNEL_ANSWER","network-ip":"127.0.0.1","time-stamp":"1797084976716592"})"));
  // The inbound leg is gone with its CHANNEL_DESTROY; the outbound one stays.
  const auto channels = agent->events().freeswitch_channels();
  // The two CHANNEL_CREATE samples open two channels, and the CHANNEL_DESTROY removes one of them,
  // so exactly one is left.
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].GetUuid(), "6f095d10-4af9-4870-a134-1102cd6aed69");
}

// The parties of a metric's parameter record.
std::pair<std::string, std::string> Parties(const std::string& datagram) {
  // The record is taken from just after the first '|' up to the last "|#source:" tag, so a '|'
  // inside the JSON cannot cut it short.
  const size_t text = datagram.find('|') + 1;
  auto record = esl::Event::FromJson(datagram.substr(text, datagram.rfind("|#source:") - text));
  // A record that does not parse gives two empty strings, so the comparison fails instead of
  // dereferencing a null event.
  if (!record) return {};
  return {record->HeaderOr("caller-aor"), record->HeaderOr("callee-aor")};
}

// Each sample must yield exactly one metric, and every metric must name the same caller and
// callee. That includes the outbound create, which carries no SIP addresses of its own.
TEST_F(Dispatch, BothLegsOfACallNameTheSameCallerAndCallee) {
  // Inbound create, outbound create (no SIP addresses yet), outbound answer,
  // inbound hangup and destroy.
  for (const char* file : {"0021-CHANNEL_CREATE.raw", "0031-CHANNEL_CREATE.raw", "0037-CHANNEL_ANSWER.raw",
                           "0049-CHANNEL_HANGUP.raw", "0056-CHANNEL_DESTROY.raw"}) {
    DeliverSample(file);
    // Take empties the sink, so each iteration sees only the datagrams of its own file.
    const Strings datagrams = statsd.Take();
    ASSERT_EQ(datagrams.size(), 1u) << file;
    EXPECT_EQ(Parties(datagrams[0]),
              std::make_pair(std::string("1001@127.0.0.1"), std::string("1002@127.0.0.1")))
        << file;
  }
  // An outbound leg known only by its channel names.
  Deliver(Named("CHANNEL_OUTGOING", {{"Unique-ID", "out"},
                                     {"Call-Direction", "outbound"},
                                     {"Caller-Channel-Name", "sofia/internal/studio@192.168.1.20:5060"},
                                     {"Other-Leg-Channel-Name", "sofia/internal/hall@192.168.1.20"}}));
  // For an outbound leg, the caller comes from Other-Leg-Channel-Name and the callee from
  // Caller-Channel-Name. Each is the user@host after the last '/', with the ":5060" port dropped
  // from the callee.
  const Strings datagrams = statsd.Take();
  ASSERT_EQ(datagrams.size(), 1u);
  EXPECT_EQ(Parties(datagrams[0]),
            std::make_pair(std::string("hall@192.168.1.20"), std::string("studio@192.168.1.20")));
}

// An unusable statsd endpoint is set, then 50 rounds each send three kinds of metric. Within the
// first minute only one warning per kind may be logged, and each new failure after the minute is
// logged again with a count of those held back.
TEST_F(Dispatch, AFailingStatsdOnlyAddsAWarningAMinute) {
  const qv_videointercom::AgentMetrics metrics;  // call events go through the agent's own
  // The test expects this endpoint text to make every send fail.
  t.host().GetConfigManager().Set("statsd", "no endpoint");
  for (int call = 0; call < 50; ++call) {
    Deliver(Named("CHANNEL_CREATE", {{"Unique-ID", "u" + std::to_string(call)}}));
    metrics.RecordCSModeMetric("Client");
    metrics.RecordGWStatusMetric("TRYING");
  }
  // Metric failures must not stop call tracking, so all 50 channels are kept.
  EXPECT_EQ(agent->events().freeswitch_channels().size(), 50u);
  EXPECT_EQ(log.Count("AgentMetrics::RecordFSEventMetric - Failed to send the freeswitch event chan-create "
                      "metric!  Error : "),
            1);
  // Three warnings in all: one for the chan-create event, one for the mode metric and one for the
  // gateway status metric.
  EXPECT_EQ(log.Count("Failed to send the"), 3);
  t.Advance(std::chrono::seconds(60));
  Deliver(Named("CHANNEL_CREATE", {{"Unique-ID", "later"}}));
  // Two freeswitch-event warnings: the first failure and the one after the 60-second window.
  EXPECT_EQ(log.Count("Failed to send the freeswitch event"), 2);
  // Fifty chan-create failures happened in the first minute and one of them was logged, which
  // leaves 49 held back.
  EXPECT_TRUE(log.Contains("(49 more like it held back)"));
  // Nothing reaches the sink while the endpoint is unusable.
  EXPECT_TRUE(statsd.Take().empty());
}

// The first send goes to a UDP port with no listener. A sink bound to the same port afterwards
// must receive the next two metrics as set-type datagrams. No failure warning may appear, so the
// earlier unanswered send does not block the later ones.
TEST_F(Dispatch, AMetricIsNotLostWhenTheCollectorComesUpLate) {
  const qv_videointercom::AgentMetrics metrics;
  const int port = ClosedUdpPort();
  t.host().GetConfigManager().Set("statsd", "127.0.0.1:" + std::to_string(port));
  metrics.RecordCSModeMetric("Client");  // finds nobody listening
  StatsdSink late(port);
  metrics.RecordCSModeMetric("Server");
  metrics.RecordGWStatusMetric("REGISTERED");
  EXPECT_EQ(late.Take(), (Strings{"kestrin.agent.intercom.csmode:Server|s",
                                  "kestrin.agent.intercom.gwstatus:REGISTERED|s"}));
  EXPECT_EQ(log.Count("Failed to send the"), 0);
}

// Each mode is set, read back, turned into text and sent. NotSet appears as "Not Set" and must log
// its "not been set" line exactly once across all four cases.
TEST_F(Dispatch, CommserverModeMetricNamesTheMode) {
  const qv_videointercom::AgentMetrics metrics;
  const std::vector<std::pair<qv_videointercom::CommserverMode, std::string>> cases = {
      {NotSet, "Not Set"}, {Disabled, "Disabled"}, {Client, "Client"}, {Server, "Server"}};
  for (const auto& [mode, text] : cases) {
    commserver().SetMode(mode);
    metrics.RecordCSModeMetric(qv_videointercom::GetCSModeString(commserver().GetMode()));
    EXPECT_EQ(statsd.Take(), Strings{"kestrin.agent.intercom.csmode:" + text + "|s"});
  }
  EXPECT_EQ(log.Count("GetCSModeString: Value has not been set"), 1);
  metrics.RecordGWStatusMetric("REGISTERED");
  EXPECT_EQ(statsd.Take(), Strings{"kestrin.agent.intercom.gwstatus:REGISTERED|s"});
}

// Late initialisation sends the current commserver mode, which the fixture leaves at Disabled.
TEST_F(Dispatch, FinalInitialisationRecordsTheCommserverMode) {
  t.LateInitialize();
  EXPECT_EQ(statsd.Take(), Strings{"kestrin.agent.intercom.csmode:Disabled|s"});
}

// REGED maps to REGISTERED; UNREGED, DOWN and an empty state map to OFFLINE; the other states pass
// through unchanged. Only the if-trunk gateway is reported.
TEST_F(Dispatch, TrunkGatewayStatesMapToTheirStatus) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TRYING", "TRYING"},         {"REGISTER", "REGISTER"},   {"REGED", "REGISTERED"},
      {"REGISTERED", "REGISTERED"}, {"FAIL_WAIT", "FAIL_WAIT"}, {"FAILED", "FAILED"},
      {"UNREGED", "OFFLINE"},       {"DOWN", "OFFLINE"},        {"", "OFFLINE"}};
  for (const auto& [state, status] : cases) {
    SCOPED_TRACE(state);
    // Counts are taken before each delivery because statuses repeat (REGISTERED twice, OFFLINE
    // three times), so each delivery must add exactly one line.
    const int before = log.Count("if-trunk gateway status: " + status);
    Deliver(Custom("sofia::gateway_state", {{"Gateway", "if-trunk"}, {"State", state}}));
    EXPECT_EQ(log.Count("if-trunk gateway status: " + status), before + 1);
  }
  const int reports = log.Count("gateway status: ");
  // The sample names a different gateway, so no status line may be added.
  DeliverSample("0045-CUSTOM-sofia__gateway_state.raw");  // another gateway
  EXPECT_EQ(log.Count("gateway status: "), reports);
  Deliver(Custom("sofia::gateway_add", {{"Gateway", "if-trunk"}}));
  // A gateway_add for if-trunk also produces one status line.
  EXPECT_EQ(log.Count("gateway status: "), reports + 1);
}

TEST_F(Dispatch, RegistrationAnnouncesTheDeviceChange) {
  // A registration notifies the UI and the host that the intercom device changed, and queues an
  // XML cache flush.
  DeliverSample("0014-CUSTOM-sofia__register.raw");
  EXPECT_EQ(Journal(qv::JournalEntry::kUiData), Strings{"<IntercomDeviceChanged/>"});
  EXPECT_EQ(Journal(qv::JournalEntry::kEvent), Strings{"IntercomDeviceChanged"});
  EXPECT_EQ(Queued(), Strings{"xml_flush_cache"});
}

TEST_F(Dispatch, RepeatedShutdownsTellTheDriversOnce) {
  // A synthesised STARTUP marks FreeSWITCH as running, tells both drivers, and queues the external
  // profile rescan and the query for earlier registrations.
  Synthesise(esl::EventType::STARTUP);
  EXPECT_TRUE(agent->events().freeswitch_running());
  EXPECT_EQ(Told("freeswitch running"), 2);  // one per driver
  // Once FreeSWITCH is seen running: its gateways, and who registered before.
  const Strings atStart = {"sofia profile external rescan", "sofia xmlstatus profile internal reg"};
  EXPECT_EQ(Queued(), atStart);

  // Only the first of three SHUTDOWNs acts. The drivers are told once each, and there is one
  // device change, one cache flush and one OFFLINE report for if-trunk.
  for (int retry = 0; retry < 3; ++retry) Synthesise(esl::EventType::SHUTDOWN);
  EXPECT_FALSE(agent->events().freeswitch_running());
  EXPECT_EQ(Told("freeswitch not running"), 2);
  EXPECT_EQ(Journal(qv::JournalEntry::kUiData), Strings{"<IntercomDeviceChanged/>"});
  // The queued commands accumulate across the test, so the start-up commands are still listed
  // ahead of the flush.
  EXPECT_EQ(Queued(), (Strings{atStart[0], atStart[1], "xml_flush_cache"}));
  EXPECT_EQ(log.Count("if-trunk gateway status: OFFLINE"), 1);

  // The real STARTUP sample takes the same path as the synthesised one. The drivers' count reaches
  // 4 because Told counts across the whole test.
  DeliverSample("0002-STARTUP.raw");  // FreeSWITCH's own STARTUP counts the same
  EXPECT_TRUE(agent->events().freeswitch_running());
  EXPECT_EQ(Told("freeswitch running"), 4);
}

TEST_F(Dispatch, EventsQueuedWhenTheLinkStoppedAreDropped) {
  // The event is posted before the link is stopped, and it is only processed by the Poll that
  // follows. It must then be discarded without creating a channel and without remaining pending.
  agent->events().post(JsonMessage(SampleJson("0021-CHANNEL_CREATE.raw")));
  agent->patron().stop();
  t.Poll();
  EXPECT_TRUE(agent->events().freeswitch_channels().empty());
  EXPECT_TRUE(agent->events().pending_event_names().empty());
}

}  // namespace
}  // namespace eventlink_test
