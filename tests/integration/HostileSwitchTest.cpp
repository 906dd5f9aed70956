// Whatever the switch on the event socket does, the switch's lookups over
// HTTP keep being answered by the agent itself (not by the server's
// deadline fallback), and the agent keeps what it follows within bounds.

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "fsemu/EslServer.h"
#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

// Two devices: the Kitchen panel with SIP user 1001 and a door station whose SIP user is
// frontdoor; ExpectLookupsAnswered uses 1001 as the directory user and frontdoor as the caller of
// 1001.
constexpr const char* kDevices =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>"
    "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"Front Door\" sip_user=\"frontdoor\" "
    "sip_secret=\"s2\" door_station=\"true\"/>";

class HostileSwitch : public IntercomdFixture {
 protected:
  // The emulated switch is started before the agent so the agent finds an event socket to attach
  // to; if the switch failed, the agent is never started.
  void SetUp() override {
    IntercomdFixture::SetUp();
    StartSwitch();
    if (HasFatalFailure()) return;
    Start(World(kDevices));
    // Every test step assumes a link to begin from, so set-up waits up to 20000 ms for the agent
    // to connect to the switch.
    ASSERT_TRUE(server_->WaitForClient(20000)) << Log();
  }

  // A directory and a dialplan lookup, each answered with the agent's own
  // document.
  void ExpectLookupsAnswered(const std::string& after) {
    // Posts to the agent's HTTP port as the switch would, so an answer here comes from the agent
    // and not from the switch's own fallback.
    const fsemu::XmlCurlClient client("http://127.0.0.1:" + std::to_string(httpPort_) + "/");
    const fsemu::RequestContext context;
    const std::string user =
        client.Post(fsemu::xmlcurl::SipAuth(context, fsemu::SipAuthRequest::For("1001", "192.168.1.20")))
            .body;
    // The user element for 1001 appears only in the agent's directory document, so finding it
    // shows the lookup was really answered.
    EXPECT_NE(user.find("<user id=\"1001\">"), std::string::npos) << "after " << after << ": " << user;
    fsemu::DialplanRequest call;
    call.from_user = "frontdoor";
    call.from_host = call.to_host = "192.168.1.20";
    call.to_user = "1001";
    const std::string dialplan = client.Post(fsemu::xmlcurl::Dialplan(context, call)).body;
    // A call from frontdoor to 1001 must get an extension; an empty or fallback answer has none.
    EXPECT_NE(dialplan.find("<extension"), std::string::npos) << "after " << after << ": " << dialplan;
  }
};

TEST_F(HostileSwitch, LookupsAreAnsweredAndWhatTheAgentFollowsStaysBoundedWhateverTheSwitchDoes) {
  struct Action {
    const char* name;
    std::function<void()> act;
  };
  // Every action below disturbs the same emulated switch, which stays in place across all steps.
  fsemu::EslServer& s = *server_;
  const std::vector<Action> actions = {
      {"a malformed frame", [&] { s.EmitMalformed(); }},
      {"an oversized body", [&] { s.EmitOversized(64 << 20); }},
      {"a drop without a word", [&] { s.DropClients(); }},
      {"a shutdown that lingers", [&] { s.EmitShutdown(300); }},
      {"channels without an end", [&] { s.EmitChannelCreates(700); }},
      {"a subscription never answered",
       [&] {
         // The next reply to an event subscription is held back without end, and the drop makes
         // the agent log in and subscribe again into that silence.
         s.SetReplyDelay("event", fsemu::EslServer::kNever, 1);
         s.DropClients();
       }},
      {"a refused subscription",
       [&] {
         // Like the next action, a flag that stays set is followed by a drop, so the refusal meets
         // the agent's next attempt to reconnect.
         s.SetRefuseSubscriptions(true);
         s.DropClients();
       }},
      {"a login then a drop",
       [&] {
         s.SetDropAfterLogin(true);
         s.DropClients();
       }},
  };
  // A fixed seed gives the same sequence of random actions on every run, so a failure can be
  // reproduced.
  std::mt19937 random(20261214);
  for (int step = 0; step < 16; ++step) {
    // Steps 0 to 7 run each of the eight actions once, in order; steps 8 to 15 pick random ones,
    // for example random() % 8, so some actions repeat in a row.
    const Action& action = actions[step < 8 ? step : random() % actions.size()];
    action.act();
    ExpectLookupsAnswered(action.name);
    // The refusal and drop-after-login flags are cleared after each step so the switch would
    // accept the agent again; the reply delay is not reset here.
    s.SetRefuseSubscriptions(false);
    s.SetDropAfterLogin(false);
  }

  // Once the switch behaves, the link is back, and the channels it follows
  // stay within their bound.
  Json::Value status;
  // Polls up to 600 times at 50 ms, about 30 seconds, for the agent to report its event link
  // attached again.
  for (int attempt = 0; attempt < 600; ++attempt) {
    const testing_support::ProcessResult result = Ctl({"status", "--json"});
    std::istringstream in(result.out);
    std::string errors;
    // Output that cannot be parsed resets status to null, and asBool then reads as false, so the
    // loop keeps polling.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &status, &errors)) status = Json::Value();
    if (status["event_link"]["attached"].asBool()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(status["event_link"]["attached"].asBool()) << status.toStyledString() << Log();
  // The switch created at least 700 channels that never end, and more if the random steps repeat
  // that action; the agent may follow no more than 512 of them.
  EXPECT_LE(status["calls"]["channels"].asInt(), 512) << status.toStyledString();
  ExpectLookupsAnswered("the switch behaving again");
  EXPECT_EQ(Stop(), 0) << Log();
}

}  // namespace
