// The cloud trunk inside the agent: its commands, the host variable, the
// external profile's gateways and the realm, against the fake cloud.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "cloud/TrunkCommands.h"
#include "esl/Event.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/System.h"
#include "support/AgentFixture.h"
#include "support/AgentView.h"
#include "support/FakeCloudSupport.h"
#include "support/LogLines.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace agent_testing {
namespace {

using qv_videointercom::TrunkCommands;

class AgentTrunk : public AgentTest {
 protected:
  void UseCloud(fakecloud::FakeCloud& cloud) {
    const auto& pki = testing_support::SharedPki().pki();
    auto& config = host().host().GetConfigManager();
    config.Set("cloud_locator_url", cloud.LocatorUrl());
    config.Set("client_cert_file", pki.clientPem);
    config.Set("ca_file", pki.caCert);
  }

  // Runs the agent's queue until |done| (bounded in real time): the cloud
  // answers on a thread of its own.
  bool PollUntil(const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      host().Poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string GatewayHost() {
    auto gateway = Request("GET_ACL_ADDRS")->GetChild("gateway");
    return gateway ? gateway->GetChildData("ipHostname") : std::string();
  }
  std::string ExternalGateways() { return ConfigServerOf(agent()).getGateways("external")->OuterXml(); }
  bool Offered() { return ExternalGateways().find("if-trunk") != std::string::npos; }
  void Link(esl::EventType type) {
    agent().events().dispatch(*esl::Event::Create(type));
    host().Poll();
  }
  std::string Registered() { return host().host().GetVariable(testing_support::TestHost::kAgentId, 1000); }
};

TEST_F(AgentTrunk, CommandsAnswerFromTheTrunk) {
  Start();
  EXPECT_EQ(RequestXml("GetGatewayStatus"), "<gateway_status>OFFLINE</gateway_status>");
  EXPECT_EQ(RequestXml("GetGatewayTls"), "<gateway_tls>true</gateway_tls>");
  EXPECT_EQ(RequestXml("GetGatewaySrtp"), "<gateway_srtp>true</gateway_srtp>");
  Command("GatewayTls", {{"tls", "false"}});
  Command("GatewaySrtp", {{"srtp", "0"}});
  Command("GatewaySrtp", {{"srtp", "maybe"}});  // not a boolean: kept
  EXPECT_EQ(RequestXml("GetGatewayTls"), "<gateway_tls>false</gateway_tls>");
  EXPECT_EQ(RequestXml("GetGatewaySrtp"), "<gateway_srtp>false</gateway_srtp>");

  const std::size_t queued = host().QueuedCommands().size();
  Command("GatewayChanged");
  EXPECT_EQ(UiData(), Strings{"<GATEWAY_CHANGED/>"});
  const Strings commands = host().QueuedCommands();
  EXPECT_EQ(Strings(commands.begin() + static_cast<long>(queued), commands.end()),
            (Strings{"reloadacl", "sofia profile external restart reloadxml"}));

  // No cloud configured: no token, no gateway for FreeSWITCH.
  Link(esl::EventType::STARTUP);
  EXPECT_FALSE(Offered());
  EXPECT_EQ(GatewayHost(), "");
}

// The entry points the event link calls: registration states and the
// switch stopping reach the host variable and the user interfaces.
TEST_F(AgentTrunk, GatewayStatesAndShutdownReachTheHost) {
  Start();
  TrunkCommands& trunk = agent().feature<TrunkCommands>();
  struct Step {
    std::function<void()> act;
    const char* registered;
    Strings ui;
  };
  const Step steps[] = {
      {[&] { trunk.UpdateGatewayStatus(qv_videointercom::TRYING); },
       "False",
       {"<gateway_status>TRYING</gateway_status>"}},
      {[&] { trunk.UpdateGatewayStatus(qv_videointercom::REGISTERED); },
       "True",
       {"<gateway_status>REGISTERED</gateway_status>"}},
      {[&] { trunk.UpdateGatewayStatus(qv_videointercom::REGISTERED); }, "True", {}},
      {[&] { trunk.OnFreeswitchShutdown(); }, "True", {"<gateway_status>OFFLINE</gateway_status>"}},
      {[&] { trunk.OnFreeswitchShutdown(); }, "True", {}},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    host().host().ClearJournal();
    step.act();
    host().Poll();
    EXPECT_EQ(Registered(), step.registered);
    EXPECT_EQ(UiData(), step.ui);
  }
}

TEST_F(AgentTrunk, TokenOffersTheGatewayWhileTheLinkIsUpUntilARenewalFails) {
  auto cloud = testing_support::StartFakeCloud();
  cloud->SetServiceUrl("SIP-TLS", "sips://127.0.0.1:70001");
  UseCloud(*cloud);
  testing_support::LogLines log;
  Start();  // late initialisation asks for the token
  ASSERT_TRUE(PollUntil([&] { return !GatewayHost().empty(); }));
  EXPECT_EQ(GatewayHost(), "127.0.0.1");
  EXPECT_EQ(cloud->Count("/v1/services/SIP-TLS"), 1);
  // The realm went to every driver; the first token restarts nothing.
  const Strings told = DriverNotes(11);
  EXPECT_NE(std::find(told.begin(), told.end(), "realm \"127.0.0.1:4465\""), told.end())
      << ::testing::PrintToString(told);
  EXPECT_EQ(BoardOf(agent()).trunk_realm(), "127.0.0.1:4465");
  EXPECT_EQ(ConfigServerOf(agent()).acl_sources().trunkSipHost, "127.0.0.1");  // FreeSWITCH's access lists
  const Strings queued = host().QueuedCommands();
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "sofia profile external restart reloadxml"), 0);
  // Nor does it rescan: FreeSWITCH is not running and fetches it when it starts.
  EXPECT_EQ(std::count(queued.begin(), queued.end(), "sofia profile external rescan"), 0);

  // Offered to FreeSWITCH only while the link is up; with its password there,
  // without it for user interfaces.
  EXPECT_FALSE(Offered());
  Link(esl::EventType::STARTUP);
  const std::string document = ExternalGateways();
  EXPECT_NE(document.find("<param name=\"realm\" value=\"127.0.0.1:4465\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<param name=\"password\" value=\"secret-1\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<param name=\"register-transport\" value=\"tls\"/>"), std::string::npos);
  const std::string shown = RequestXml("getFSGateways");
  EXPECT_NE(shown.find("<gateway name=\"if-trunk\">"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("password"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret-1"), std::string::npos) << shown;
  Link(esl::EventType::SHUTDOWN);
  EXPECT_FALSE(Offered());
  Link(esl::EventType::STARTUP);
  EXPECT_TRUE(Offered());

  // GatewayTls just after the token: the renewal waits for the minimum
  // interval with the gateway kept, then the gateway registers over TCP to
  // the server located for it and FreeSWITCH restarts the profile.
  cloud->SetServiceUrl("SIP", "sip://127.0.0.1:5060");
  Command("GatewayTls", {{"tls", "false"}});
  EXPECT_TRUE(log.Contains("after the minimum request interval"));
  EXPECT_EQ(log.Count("Intercom Ombrel: Error retrieving auth token"), 0);
  EXPECT_NE(ExternalGateways().find("<param name=\"register-transport\" value=\"tls\"/>"), std::string::npos);
  const std::size_t before = host().QueuedCommands().size();
  host().Advance(std::chrono::seconds(60));
  ASSERT_TRUE(
      PollUntil([&] { return log.Count("Intercom Ombrel: Successfully obtained new auth token") == 2; }));
  Link(esl::EventType::STARTUP);
  const std::string tcp = ExternalGateways();
  EXPECT_NE(tcp.find("<param name=\"register-transport\" value=\"tcp\"/>"), std::string::npos) << tcp;
  EXPECT_NE(tcp.find("<param name=\"realm\" value=\"127.0.0.1:5060\"/>"), std::string::npos) << tcp;
  const Strings after = host().QueuedCommands();
  const Strings queuedSince(after.begin() + static_cast<long>(before), after.end());
  EXPECT_NE(std::find(queuedSince.begin(), queuedSince.end(), "sofia profile external restart reloadxml"),
            queuedSince.end());

  // A renewal that fails withdraws the gateway and keeps the last located
  // server.
  cloud->FailWith("auth", 500);
  host().Advance(std::chrono::hours(12));
  ASSERT_TRUE(PollUntil([&] { return log.Contains("Intercom Ombrel: Error retrieving auth token"); }));
  Link(esl::EventType::STARTUP);
  EXPECT_FALSE(Offered());
  EXPECT_EQ(GatewayHost(), "127.0.0.1");
  EXPECT_EQ(cloud->Count("/v1/token"), 3);

  for (const char* secret : {"secret-1", "token-1"}) {
    EXPECT_EQ(log.Count(secret), 0) << secret;
  }
}

// A cloud that hands out a token with a line break, then a located SIP URL
// that is not a host: neither reaches a request header, FreeSWITCH's gateway
// document, the access lists or the user interfaces; a sound answer after
// them does.
TEST_F(AgentTrunk, AHostileTokenOrLocatedHostReachesNoHeaderDocumentOrList) {
  auto cloud = testing_support::StartFakeCloud();
  cloud->SetTokenText("tok\r\nX-Injected: yes");
  UseCloud(*cloud);
  testing_support::LogLines log;
  Start();
  auto nothingReached = [&] {
    for (const std::string& text :
         {ExternalGateways(), RequestXml("getFSGateways"), RequestXml("GET_ACL_ADDRS")}) {
      for (const char* marker : {"Injected", "ev il", "system(id)", "hostname"}) {
        EXPECT_EQ(text.find(marker), std::string::npos) << marker << " in " << text;
      }
    }
    for (const auto& request : cloud->Requests()) {
      EXPECT_EQ(std::count(request.headerNames.begin(), request.headerNames.end(), "X-Injected"), 0)
          << request.path;
      EXPECT_EQ(request.bearer.find("Injected"), std::string::npos) << request.path;
    }
    EXPECT_EQ(log.Count("Injected"), 0);
  };
  ASSERT_TRUE(PollUntil(
      [&] { return log.Contains("The token from the authentication service is not a bearer token."); }));
  // The failure reaches the agent's queue, which arms the retry, after the
  // request's own line: advancing before would pass the retry by.
  const char* retrying = "Intercom Ombrel: Error retrieving auth token";
  ASSERT_TRUE(PollUntil([&] { return log.Count(retrying) == 1; }));
  Link(esl::EventType::STARTUP);
  nothingReached();

  cloud->SetTokenText("");
  cloud->SetServiceUrl("SIP-TLS", "sips://ev il\"><x y=\"${system(id)}$${hostname}:5081");
  host().Advance(std::chrono::minutes(3));  // the retry
  ASSERT_TRUE(PollUntil([&] { return log.Contains("The located URL cannot be read: it is not one line"); }));
  ASSERT_TRUE(PollUntil([&] { return log.Count(retrying) == 2; }));
  EXPECT_EQ(cloud->Count("/v1/services/SIP-TLS"), 1);
  Link(esl::EventType::STARTUP);
  nothingReached();

  cloud->SetServiceUrl("SIP-TLS", "sips://127.0.0.1:5081");
  host().Advance(std::chrono::minutes(3));
  ASSERT_TRUE(
      PollUntil([&] { return log.Contains("Intercom Ombrel: Successfully obtained new auth token"); }));
  Link(esl::EventType::STARTUP);
  EXPECT_NE(ExternalGateways().find("<param name=\"realm\" value=\"127.0.0.1:5081\"/>"), std::string::npos)
      << ExternalGateways();
  nothingReached();
}

// A first token that comes after FreeSWITCH started (the cloud answered 500
// first, the retry gets it three minutes later): FreeSWITCH, which asked for
// the gateway before, fetches it once with the access lists reloaded.
TEST_F(AgentTrunk, AFirstTokenAfterFreeswitchStartedHasItFetchTheGatewayOnce) {
  auto cloud = testing_support::StartFakeCloud();
  cloud->ScriptStatuses("auth", {500});
  UseCloud(*cloud);
  testing_support::LogLines log;
  Start();
  ASSERT_TRUE(PollUntil([&] { return log.Contains("Intercom Ombrel: Error retrieving auth token"); }));
  // The retry is held while the switch is played: the link (that reaches no
  // switch here) reports its one failed reconnect of the three minutes first.
  cloud->Hold();
  const auto linkEvents = [&] {
    return agent().patron().events_handled() + agent().patron().pending_events();
  };
  const auto eventsBefore = linkEvents();
  host().Advance(std::chrono::minutes(3));
  ASSERT_TRUE(cloud->WaitForHeld(1, std::chrono::seconds(20)));
  for (int attempt = 0; attempt < 4000 && linkEvents() == eventsBefore; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  host().Poll();
  Link(esl::EventType::STARTUP);
  EXPECT_FALSE(Offered());  // FreeSWITCH asked at its start
  const std::size_t before = host().QueuedCommands().size();
  cloud->Release();
  ASSERT_TRUE(
      PollUntil([&] { return log.Contains("Intercom Ombrel: Successfully obtained new auth token"); }));
  const Strings queued = host().QueuedCommands();
  EXPECT_EQ(Strings(queued.begin() + static_cast<long>(before), queued.end()),
            (Strings{"reloadacl", "sofia profile external rescan"}));
  EXPECT_TRUE(Offered());
}

// On the host's clock: a short token is renewed ten minutes before its end
// (not sooner than a minute after the last request), a long one after
// twelve hours, and a changed certificate file brings a new one within the
// watch's 30 seconds once a minute has passed since the last request.
TEST_F(AgentTrunk, TheTokenIsRenewedBeforeItEndsAfterTwelveHoursAndWithANewCertificate) {
  auto cloud = testing_support::StartFakeCloud();
  UseCloud(*cloud);
  const testing_support::TempDir dir("trunk-certificate");
  const std::string certificate = dir.path() + "/client.pem";
  testing_support::WriteFile(certificate,
                             testing_support::ReadFile(testing_support::SharedPki().pki().clientPem));
  host().host().GetConfigManager().Set("client_cert_file", certificate);
  qv::Clock& clock = host().host().GetClock();
  cloud->SetTokenTimes(clock.WallNow(), 605);
  testing_support::LogLines log;
  const char* const asked = "Intercom Ombrel: Getting new auth token";
  const char* const obtained = "Intercom Ombrel: Successfully obtained new auth token";
  Start();
  ASSERT_TRUE(PollUntil([&] { return log.Count(obtained) == 1; }));

  cloud->SetTokenTimes(clock.WallNow() + 60, 2 * 86400);  // the next token holds two days
  host().Advance(std::chrono::seconds(59));
  EXPECT_EQ(log.Count(asked), 1);
  host().Advance(std::chrono::seconds(1));
  ASSERT_TRUE(PollUntil([&] { return log.Count(obtained) == 2; }));

  host().Advance(std::chrono::hours(12) - std::chrono::seconds(1));
  EXPECT_EQ(log.Count(asked), 2);
  host().Advance(std::chrono::seconds(1));
  ASSERT_TRUE(PollUntil([&] { return log.Count(obtained) == 3; }));

  testing_support::WriteFile(certificate, testing_support::ReadFile(certificate) + "\n");
  host().Advance(std::chrono::seconds(30));
  EXPECT_EQ(log.Count("The certificate changed"), 0);  // a minute after the last request at the earliest
  host().Advance(std::chrono::seconds(30));
  EXPECT_EQ(log.Count("The certificate changed"), 1);
  ASSERT_TRUE(PollUntil([&] { return log.Count(obtained) == 4; }));
  EXPECT_EQ(cloud->Count("/v1/token"), 4);
  for (const auto& request : cloud->Requests()) {
    EXPECT_EQ(request.userAgent, "Intercom " + qv::version::get_build_version()) << request.path;
  }
}

}  // namespace
}  // namespace agent_testing
