// The cloud trunk against a recording host and web services: the
// registration state machine, the token cycle with its timers, the gateway
// document with the override file, and one run against the fake cloud
// through the real WebServices.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "cloud/IntercomOmbrelManager.h"
#include "cloud/WebServices.h"
#include "eventlink/GatewayStatus.h"
#include "kestrin/JobPool.h"
#include "support/FakeCloudSupport.h"
#include "support/LogLines.h"

namespace {

using namespace qv_videointercom;
using testing_support::LogLines;
using Actions = std::vector<std::string>;

// Logs every host call as text into |actions|, in call order. Timer ids count up from 1 and are
// never reused; |running| holds those not yet killed, so a test can check that none are left.
class RecordingHost : public ITrunkHost {
 public:
  // The interval and unit are recorded exactly as passed, e.g. "add 43200/2"; " once" marks a
  // timer that does not repeat.
  qv::ID::Timer AddTimer(std::uint32_t interval, int unit, bool repeat) override {
    actions.push_back("add " + std::to_string(interval) + "/" + std::to_string(unit) +
                      (repeat ? "" : " once"));
    running.insert(++lastTimer);
    return lastTimer;
  }
  // Zeroes the caller's id through the reference, as a real host does. The manager then no longer
  // matches that id, so a stale OnTimer is ignored.
  void KillTimer(qv::ID::Timer& id) override {
    actions.push_back("kill " + std::to_string(id));
    running.erase(id);
    id = 0;
  }
  void SetGatewayRegistered(bool registered) override {
    actions.push_back(std::string("var ") + (registered ? "true" : "false"));
  }
  void SendDataToUI(const qv::XmlNode::Ptr& node) override {
    actions.push_back("ui " + node->GetName() + "=" + node->GetData());
  }
  void RecordGWStatusMetric(const std::string& status) override { actions.push_back("metric " + status); }
  void QueueApiCommand(const std::string& command) override { actions.push_back("api " + command); }
  void UpdateRealm(const std::string& sipServer) override { actions.push_back("realm " + sipServer); }
  void OfferGateway() override { actions.push_back("offer"); }
  std::string CommonName() const override { return "cn-0042"; }
  // By default this points at a file that does not exist, so no override applies until
  // WriteOverride is called.
  std::string OverrideGatewayFile() const override { return overrideFile; }

  Actions actions;
  std::set<qv::ID::Timer> running;
  qv::ID::Timer lastTimer = 0;
  std::string overrideFile = ::testing::TempDir() + "no-such-override";
};

// Writes into the host's action list, so host calls and web-service calls interleave in one
// ordered record. The transport in use is stamped on each request.
class RecordingWebServices : public IWebServices {
 public:
  explicit RecordingWebServices(Actions& actions) : actions_(actions) {}
  void RequestAuthToken() override {
    actions_.push_back(std::string("request ") + (useTls_ ? "tls" : "tcp"));
  }
  bool CheckAuthTokenExpired() override {
    actions_.push_back("check");
    // Never reports expiry, so a certificate-watch tick records "check" and asks for nothing more.
    return false;
  }
  void SetAuthTokenHandler(AuthTokenHandler handler) override { handler_ = std::move(handler); }
  void SetUseTls(bool useTls) override { useTls_ = useTls; }
  void Stop() override { actions_.push_back("stop"); }

  // Calls the installed handler synchronously, standing in for a web-services request that has
  // completed.
  void Deliver(AuthTokenResult::Ptr result) {
    ASSERT_TRUE(handler_) << "no handler installed";
    handler_(std::move(result));
  }

 private:
  Actions& actions_;
  bool useTls_ = false;
  AuthTokenHandler handler_;
};

// The 86400 passed to Set shows up as expire-seconds in the gateway document.
AuthTokenResult::Ptr Success(const std::string& host = "sip.example.com", std::uint32_t port = 5071,
                             const std::string& secret = "s3cret-pass", bool useTls = true) {
  auto token = std::make_shared<qv::AuthToken>();
  token->Set("trunk-user", secret, "sip", 1700000000, 86400);
  return AuthTokenResult::Success(token, host, port, useTls);
}

std::string Param(const fsxml::Gateway& gateway, const std::string& name) {
  const fsxml::ParamValue* value = gateway.Params().Find(name);
  // "<absent>" keeps a missing parameter distinct from an empty one.
  return value ? value->Text() : "<absent>";
}

// Member order matters: services_ binds to host_.actions, and manager_ needs both. Members are
// destroyed in reverse order, so manager_ goes first and its cleanup calls still reach live
// recorders.
class IntercomOmbrelManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!overrideFile_.empty()) std::remove(overrideFile_.c_str());
  }

  // The actions since the last call.
  Actions Take() {
    Actions taken;
    taken.swap(host_.actions);
    return taken;
  }
  void Report(const std::vector<GatewayStatus>& statuses) {
    for (GatewayStatus status : statuses) manager_->UpdateGatewayStatus(status);
  }
  // A token obtained through RenewAuthToken.
  void Obtain(AuthTokenResult::Ptr result) {
    manager_->RenewAuthToken();
    services_->Deliver(std::move(result));
  }
  void WriteOverride(const std::string& contents) {
    // The name includes the test's name, so files from different tests do not collide; TearDown
    // removes the last one written.
    overrideFile_ = ::testing::TempDir() + "override_gateway-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(overrideFile_, std::ios::trunc) << contents;
    host_.overrideFile = overrideFile_;
  }

  RecordingHost host_;
  std::shared_ptr<RecordingWebServices> services_ = std::make_shared<RecordingWebServices>(host_.actions);
  std::unique_ptr<IntercomOmbrelManager> manager_ = std::make_unique<IntercomOmbrelManager>(host_, services_);
  std::string overrideFile_;
};

TEST(GatewayStatusTest, StateTextsMapBothWays) {
  const struct {
    std::string state;
    GatewayStatus status;
    std::string text;
  } cases[] = {
      {"TRYING", TRYING, "TRYING"},          {"FAILED", FAILED, "FAILED"},
      {"FAIL_WAIT", FAIL_WAIT, "FAIL_WAIT"}, {"REGISTER", REGISTER, "REGISTER"},
      {"REGED", REGISTERED, "REGISTERED"},   {"REGISTERED", REGISTERED, "REGISTERED"},
      {"UNREGED", OFFLINE, "OFFLINE"},       {"", OFFLINE, "OFFLINE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GatewayStatusFromState(c.state), c.status) << c.state;
    EXPECT_EQ(GatewayStatusText(c.status), c.text) << c.state;
  }
  // Values outside the enum read as OFFLINE.
  EXPECT_STREQ(GatewayStatusText(9), "OFFLINE");
  EXPECT_STREQ(GatewayStatusText(-1), "OFFLINE");
}

// What the last of a series of reports does.
TEST_F(IntercomOmbrelManagerTest, RegistrationStateMachine) {
  // Only what the last report causes is compared. Example: FAILED, TRYING, FAILED counts two
  // failures, and FAIL_WAIT then reloads the ACL, clears the registered flag and asks for a token.
  // The cases with one failure, or with a repeated FAILED, only reach the UI. The "add 30/2" in
  // these results appears just before the manager's first request.
  const struct {
    const char* name;
    std::vector<GatewayStatus> before;
    GatewayStatus last;
    Actions expected;
  } cases[] = {
      {"three failures then FAIL_WAIT renew",
       {FAILED, TRYING, FAILED, TRYING, FAILED},
       FAIL_WAIT,
       {"api reloadacl", "var false", "add 30/2", "request tls", "metric FAIL_WAIT",
        "ui gateway_status=FAIL_WAIT"}},
      {"two failures are enough",
       {FAILED, TRYING, FAILED},
       FAIL_WAIT,
       {"api reloadacl", "var false", "add 30/2", "request tls", "metric FAIL_WAIT",
        "ui gateway_status=FAIL_WAIT"}},
      {"FAIL_WAIT after one failure", {FAILED}, FAIL_WAIT, {"ui gateway_status=FAIL_WAIT"}},
      {"a repeated FAILED counts once", {FAILED, FAILED}, FAIL_WAIT, {"ui gateway_status=FAIL_WAIT"}},
      {"registration clears the count",
       {FAILED, TRYING, FAILED, REGISTERED, FAILED},
       FAIL_WAIT,
       {"ui gateway_status=FAIL_WAIT"}},
      {"first clean REGISTERED",
       {TRYING, REGISTER},
       REGISTERED,
       {"var true", "ui gateway_status=REGISTERED"}},
      {"REGISTERED after a failure",
       {TRYING, FAILED, TRYING},
       REGISTERED,
       {"var true", "metric REGISTERED", "ui gateway_status=REGISTERED"}},
      {"re-registration", {REGISTERED}, REGISTER, {"ui gateway_status=REGISTER"}},
      {"REGISTER after TRYING", {TRYING}, REGISTER, {"metric REGISTER", "ui gateway_status=REGISTER"}},
      {"a failure counts silently", {TRYING}, FAILED, {"ui gateway_status=FAILED"}},
      {"identical report", {TRYING, REGISTERED}, REGISTERED, {}},
      {"OFFLINE at start changes nothing", {}, OFFLINE, {}},
      {"going offline", {REGISTERED}, OFFLINE, {"ui gateway_status=OFFLINE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manager per case resets the failure count and the status. The old manager's cleanup
    // calls are discarded by Take() along with the earlier reports.
    manager_ = std::make_unique<IntercomOmbrelManager>(host_, services_);
    Report(c.before);
    Take();
    manager_->UpdateGatewayStatus(c.last);
    EXPECT_EQ(Take(), c.expected);
    // The status follows the last report even when it caused no action.
    EXPECT_EQ(manager_->GetStatus(), c.last);
  }
}

TEST_F(IntercomOmbrelManagerTest, StatusChangesAreLogged) {
  LogLines log;
  Report({TRYING, FAILED});
  EXPECT_EQ(log.Count("status has changed from: OFFLINE to: TRYING"), 1);
  EXPECT_EQ(log.Count("status has changed from: TRYING to: FAILED"), 1);
  // The counter is at 1 after the first failure.
  EXPECT_EQ(log.Count("IntercomOmbrelManager::UpdateGatewayStatus: ifTrunkRetryCounter: 1"), 1);
}

TEST_F(IntercomOmbrelManagerTest, TokensArmTheRenewalAndRestartTheProfileAfterTheFirst) {
  EXPECT_FALSE(manager_->IsTokenValid());
  // Port 70000 is outside the 16-bit range, and the realm comes out with 4464 instead. The first
  // token only sets the realm and offers the gateway; it does not restart the profile.
  Obtain(Success("sip.example.com", 70000));
  EXPECT_EQ(Take(),
            (Actions{"add 30/2", "request tls", "add 43200/2", "realm sip.example.com:4464", "offer"}));
  EXPECT_TRUE(manager_->IsTokenValid());
  EXPECT_EQ(manager_->GetSipServer(), "sip.example.com:4464");
  EXPECT_EQ(manager_->GetSipHost(), "sip.example.com");

  Report({FAILED, TRYING, FAILED});
  Take();
  Obtain(Success("sip2.example.com", 5071));
  // Timer 2 is the renewal armed by the first token. A token that follows failures reloads the ACL
  // and restarts the external profile.
  EXPECT_EQ(Take(), (Actions{"kill 2", "request tls", "add 43200/2", "realm sip2.example.com:5071",
                             "api reloadacl", "api sofia profile external restart reloadxml"}));
  // The counter starts again: one more failure does not renew.
  Report({TRYING, FAILED, FAIL_WAIT});
  EXPECT_EQ(Take().back(), "ui gateway_status=FAIL_WAIT");

  // The renewal comes when the web services say.
  auto early = Success();
  // renewIn replaces the default interval, so the renewal timer is armed with 60 instead of 43200.
  early->renewIn = 60;
  Obtain(early);
  EXPECT_EQ(Take(), (Actions{"kill 3", "request tls", "add 60/2", "realm sip.example.com:5071",
                             "api reloadacl", "api sofia profile external restart reloadxml"}));
}

TEST_F(IntercomOmbrelManagerTest, AFailedTokenArmsTheRetryAndKeepsTheServer) {
  Obtain(Success());
  Take();
  LogLines log;
  Obtain(AuthTokenResult::Failure(": Request Failed."));
  // A failure kills the pending renewal and arms a one-shot retry ("add 3/4"). It drops the token
  // but keeps the last known server.
  EXPECT_EQ(Take(), (Actions{"kill 2", "request tls", "add 3/4"}));
  EXPECT_FALSE(manager_->IsTokenValid());
  EXPECT_EQ(manager_->GetSipServer(), "sip.example.com:5071");
  EXPECT_EQ(log.Count("Intercom Ombrel: Error retrieving auth token: Request Failed."), 1);
}

TEST_F(IntercomOmbrelManagerTest, TimersLeadBackToARenewal) {
  manager_->RenewAuthToken();
  services_->Deliver(AuthTokenResult::Failure("Request Failed."));
  const qv::ID::Timer retry = host_.lastTimer;
  Take();
  // An id the manager does not own is ignored.
  manager_->OnTimer(retry + 100);  // not ours
  EXPECT_EQ(Take(), Actions{});
  manager_->OnTimer(retry);
  EXPECT_EQ(Take(), (Actions{"kill " + std::to_string(retry), "request tls"}));

  services_->Deliver(Success());
  const qv::ID::Timer renew = host_.lastTimer;
  Take();
  manager_->OnTimer(renew);
  EXPECT_EQ(Take(), (Actions{"kill " + std::to_string(renew), "request tls"}));
  // After the renewal fires, only timer 1 (the certificate watch) is still running.
  EXPECT_EQ(host_.running, std::set<qv::ID::Timer>{1});  // the certificate watch
  manager_->OnTimer(renew);                              // already stopped
  EXPECT_EQ(Take(), Actions{});
  manager_->OnTimer(1);  // the certificate watch looks
  // A certificate-watch tick only checks expiry; with no expiry reported, it makes no request.
  EXPECT_EQ(Take(), Actions{"check"});
}

TEST_F(IntercomOmbrelManagerTest, TlsAndSrtpAreStoredAndRenew) {
  EXPECT_TRUE(manager_->GetTls());
  EXPECT_TRUE(manager_->GetSrtp());
  manager_->SetTls(false);
  manager_->SetSrtp(false);
  EXPECT_FALSE(manager_->GetTls());
  EXPECT_FALSE(manager_->GetSrtp());
  // Each setter change triggers a new request carrying the new transport. The first one is
  // preceded by the "add 30/2".
  EXPECT_EQ(Take(), (Actions{"add 30/2", "request tcp", "request tcp"}));
}

// A renewal asked for within the minimum interval (a Gateway* command just
// after a token) waits for the interval with the gateway kept; a transport
// changed while a request ran is followed by the next request, and the
// gateway keeps the transport of the server it was located for.
TEST_F(IntercomOmbrelManagerTest, ARenewalTooSoonWaitsWithTheGatewayKept) {
  Obtain(Success());
  Take();
  manager_->SetTls(false);
  // Deferred(42) waits 42 before asking again and keeps the token. The gateway keeps the tls
  // transport and the realm of the server it was located for, even though TLS is now off.
  services_->Deliver(AuthTokenResult::Deferred(42));
  EXPECT_EQ(Take(), (Actions{"kill 2", "request tcp", "add 42/2"}));
  EXPECT_TRUE(manager_->IsTokenValid());
  EXPECT_EQ(Param(manager_->ToXml(), "register-transport"), "tls");
  EXPECT_EQ(Param(manager_->ToXml(), "realm"), "sip.example.com:5071");

  manager_->OnTimer(3);
  EXPECT_EQ(Take(), (Actions{"kill 3", "request tcp"}));
  // Recorded at once as "request tls". The answer to the tcp request still in flight arrives next.
  manager_->SetTls(true);  // while that request runs: it located "SIP"
  services_->Deliver(Success("sip.example.com", 5070, "s3cret-pass", false));
  // The answer's realm and its tcp transport are applied. The renewal timer just armed (4) is then
  // killed, and a fresh request follows for the transport set while the earlier one ran.
  EXPECT_EQ(Take(), (Actions{"request tls", "add 43200/2", "realm sip.example.com:5070", "api reloadacl",
                             "api sofia profile external restart reloadxml", "kill 4", "request tls"}));
  EXPECT_EQ(Param(manager_->ToXml(), "register-transport"), "tcp");
  EXPECT_EQ(Param(manager_->ToXml(), "realm"), "sip.example.com:5070");
}

TEST_F(IntercomOmbrelManagerTest, DestructionStopsTheServicesAndBothTimers) {
  manager_->RenewAuthToken();
  services_->Deliver(AuthTokenResult::Failure("Request Failed."));
  const qv::ID::Timer retry = host_.lastTimer;
  Take();
  manager_.reset();
  // Destruction stops the web services first, then kills the retry timer and the certificate
  // watch, leaving no timer running.
  EXPECT_EQ(Take(), (Actions{"stop", "kill " + std::to_string(retry), "kill 1"}));
  EXPECT_TRUE(host_.running.empty());
}

TEST_F(IntercomOmbrelManagerTest, NoWebServicesMeansNoRequest) {
  IntercomOmbrelManager manager(host_, nullptr);
  manager.SetTls(false);
  // No web services: no request is made, and so no timer is armed either.
  EXPECT_EQ(Take(), Actions{});
}

TEST_F(IntercomOmbrelManagerTest, GatewayDocument) {
  LogLines log;
  Obtain(Success());
  const fsxml::Gateway gateway = manager_->ToXml();
  EXPECT_EQ(gateway.Name(), "if-trunk");
  std::vector<std::string> params;
  for (const auto& [name, value] : gateway.Params()) params.push_back(name + "=" + value.Text());
  // username is the host's CommonName, and auth-username and password come from the token.
  EXPECT_EQ(params, (std::vector<std::string>{
                        "realm=sip.example.com:5071", "username=cn-0042", "auth-username=trunk-user",
                        "password=s3cret-pass", "caller-id-in-from=true", "expire-seconds=86400", "ping=300",
                        "register=true", "register-transport=tls", "retry-seconds=180", "context=default"}));

  // What the user interfaces see leaves the trunk password out.
  const fsxml::Gateway shown = manager_->ToDisplayXml();
  EXPECT_EQ(Param(shown, "password"), "<absent>");
  EXPECT_EQ(shown.Params().Size(), gateway.Params().Size() - 1);
  // The password must not appear anywhere in the serialized display document.
  EXPECT_EQ(shown.ToXml()->OuterXml().find("s3cret-pass"), std::string::npos);

  Report({TRYING, FAILED, TRYING, FAILED, FAIL_WAIT});
  // A renewal after failures logs a lot, and none of those lines may contain the password.
  services_->Deliver(Success());
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
  }
}

// Only a valid IPv4 address on the first line replaces the host, and the port then comes from the
// transport (5081 tls, 5080 tcp). An invalid first line, including an empty one before the
// address, is logged and the located server is kept. An empty file or no file falls back silently.
TEST_F(IntercomOmbrelManagerTest, OverrideFileSetsTheRealm) {
  const struct {
    const char* contents;  // null: no file
    bool tls;
    std::string realm;
    std::string transport;
    bool logged;
  } cases[] = {
      {"10.0.0.5\n", true, "10.0.0.5:5081", "tls", false},
      {"10.0.0.5\r\nsomething else\n", false, "10.0.0.5:5080", "tcp", false},
      {"10.0.0.5", false, "10.0.0.5:5080", "tcp", false},
      {"sip.example.org\n", true, "sip.example.com:5071", "tls", true},
      {"10.0.0.256\n", false, "sip.example.com:5071", "tcp", true},
      {"\n10.0.0.5\n", true, "sip.example.com:5071", "tls", true},
      {"", true, "sip.example.com:5071", "tls", false},
      {nullptr, true, "sip.example.com:5071", "tls", false},
  };
  // One token up front. Each case's SetTls then starts a request, and Deliver answers it with the
  // matching transport.
  Obtain(Success());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents ? c.contents : "no file");
    if (c.contents) {
      WriteOverride(c.contents);
    } else {
      host_.overrideFile = ::testing::TempDir() + "no-such-override";
    }
    manager_->SetTls(c.tls);
    services_->Deliver(Success("sip.example.com", 5071, "s3cret-pass", c.tls));
    // Created after Deliver, so it counts only what ToXml logs; the override is read when the
    // document is built.
    LogLines log;
    const fsxml::Gateway gateway = manager_->ToXml();
    EXPECT_EQ(Param(gateway, "realm"), c.realm);
    EXPECT_EQ(Param(gateway, "register-transport"), c.transport);
    EXPECT_EQ(log.Count("get_ipaddr_from_file: File contains an invalid IP address: " + overrideFile_),
              c.logged ? 1 : 0);
  }
}

// The real WebServices against the fake cloud, its results posted to the
// queue that stands for the agent's.
TEST(IntercomOmbrelManagerCloudTest, ObtainsATokenAndLocatesTheServer) {
  auto cloud = testing_support::StartFakeCloud();
  // The manager must take its realm from this service URL.
  cloud->SetServiceUrl("SIP-TLS", "sips://trunk.example.net:5071");
  WebServicesSettings settings;
  settings.cloud = testing_support::CloudConfigFor(*cloud);
  settings.certFile = testing_support::SharedPki().pki().clientPem;
  qv::JobPool pool("test.web", 1, 4);
  settings.pool = &pool;
  boost::asio::io_context queue;
  RecordingHost host;
  {
    IntercomOmbrelManager manager(host, WebServices::Create(queue, settings));
    manager.RenewAuthToken();
    // run_for leaves the context stopped once it runs out of work, so restart() must precede each
    // slice. The loop polls in 5 ms slices for up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!manager.IsTokenValid() && std::chrono::steady_clock::now() < deadline) {
      queue.restart();
      queue.run_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(manager.IsTokenValid());
    const fsxml::Gateway gateway = manager.ToXml();
    EXPECT_EQ(Param(gateway, "realm"), "trunk.example.net:5071");
    EXPECT_NE(Param(gateway, "auth-username"), "");
    EXPECT_NE(Param(gateway, "password"), "");
    // The last two host calls are the realm update and the offer, as with a first token.
    EXPECT_EQ(Actions(host.actions.end() - 2, host.actions.end()),
              (Actions{"realm trunk.example.net:5071", "offer"}));
  }
  // With the manager destroyed at the end of the scope, every timer it armed has been killed.
  EXPECT_TRUE(host.running.empty());
}

}  // namespace
