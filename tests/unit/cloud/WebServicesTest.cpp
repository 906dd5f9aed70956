// WebServices against the fake cloud over real HTTPS, with the host clock in
// manual time: the minimum interval, a request while one runs, early
// expiry, a changed certificate, the located SIP service, failures, and the
// worker's life around its owner.

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "cloud/WebServices.h"
#include "kestrin/JobPool.h"
#include "kestrin/cloud/OAuthHelper.h"
#include "support/FakeCloudSupport.h"
#include "support/LogLines.h"

namespace {

using fakecloud::FakeCloud;
using qv_videointercom::AuthTokenResult;
using qv_videointercom::WebServices;
using qv_videointercom::WebServicesSettings;
using testing_support::LogLines;
using testing_support::StartFakeCloud;
using namespace std::chrono_literals;

class WebServicesTest : public ::testing::Test {
 public:  // the tables of cases arrange through the fixture
  // The manual clock lets Advance move time at will while the HTTP traffic to the fake cloud stays
  // real.
  void SetUp() override {
    clock_.SetManual(true);
    cloud_ = StartFakeCloud();
    // One certificate file per test, named after the test, so the tests that rewrite or remove it
    // touch no other test's file.
    certFile_ = testing_support::SharedPki().dir() + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pem";
    WriteCert("");
    services_ = Make(Settings());
  }
  // The service is stopped and released before the pool, because its jobs run on that pool.
  void TearDown() override {
    if (services_) services_->Stop();
    services_.reset();
    // A job still tearing down its transfer at exit would read as a leak.
    pool_.Stop();
  }

  // The controller's certificate with |extra| appended (a change of file).
  void WriteCert(const std::string& extra) {
    std::ifstream in(testing_support::SharedPki().pki().clientPem);
    std::ostringstream text;
    text << in.rdbuf() << extra;
    std::ofstream(certFile_, std::ios::trunc) << text.str();
  }

  // The same file serves as the cloud's client certificate and as the file whose changes the
  // service watches, so the change cases below alter both at once.
  WebServicesSettings Settings() {
    WebServicesSettings settings;
    settings.cloud = testing_support::CloudConfigFor(*cloud_);
    settings.cloud.clientCertFile = certFile_;
    settings.certFile = certFile_;
    settings.clock = &clock_;
    settings.pool = &pool_;
    return settings;
  }

  // Results are queued in results_ in arrival order, and Next takes them from the front.
  std::shared_ptr<WebServices> Make(WebServicesSettings settings) {
    auto services = WebServices::Create(dispatcher_, std::move(settings));
    services->SetAuthTokenHandler(
        [this](AuthTokenResult::Ptr result) { results_.push_back(std::move(result)); });
    return services;
  }

  // Runs the dispatcher until a result arrives (bounded in real time).
  AuthTokenResult::Ptr Next() {
    // The real-time bound keeps a lost result from hanging the test: after 20 s Next returns null,
    // and the ASSERTs that follow fail instead.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (results_.empty() && std::chrono::steady_clock::now() < deadline) {
      // run_for stops the io_context when it returns, so each slice needs restart before the
      // dispatcher can run again.
      dispatcher_.restart();
      dispatcher_.run_for(5ms);
    }
    if (results_.empty()) return nullptr;
    AuthTokenResult::Ptr result = results_.front();
    results_.erase(results_.begin());
    return result;
  }

  // A successful fetch from start to result.
  AuthTokenResult::Ptr Fetch() {
    services_->RequestAuthToken();
    return Next();
  }

  void Advance(std::chrono::seconds by) { clock_.Advance(by); }

  qv::Clock clock_;
  boost::asio::io_context dispatcher_;
  std::unique_ptr<FakeCloud> cloud_;
  std::string certFile_;
  std::shared_ptr<WebServices> services_;
  std::vector<AuthTokenResult::Ptr> results_;
  // Two threads and room for eight jobs. The full-pool test below uses its own smaller pool
  // instead.
  qv::JobPool pool_{"test.web", 2, 8};  // stopped at the end
};

TEST_F(WebServicesTest, DeliversTokenAndLocatedServerOnTheDispatcher) {
  struct Case {
    bool useTls;
    std::string service;
    std::string url;
    std::uint32_t port;
    std::string sipServer;
  };
  // The port is kept as sent, but SipServer prints it modulo 65536. For example, 70000 − 65536 =
  // 4464. A URL with no port takes kDefaultSipPort, which prints as 5080.
  const Case cases[] = {
      {false, "SIP", "sip://sip.example.com:5070", 5070, "sip.example.com:5070"},
      {true, "SIP-TLS", "sips://sip.example.com:5071", 5071, "sip.example.com:5071"},
      {true, "SIP-TLS", "sips://sip.example.com", AuthTokenResult::kDefaultSipPort, "sip.example.com:5080"},
      {false, "SIP", "sip://sip.example.com:70000", 70000, "sip.example.com:4464"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    cloud_->ClearRequests();
    cloud_->SetServiceUrl(c.service, c.url);
    services_->SetUseTls(c.useTls);
    // Each case moves the clock by a full 60 s, so the minimum interval between requests never
    // refuses the next fetch.
    Advance(60s);
    const auto thread = std::this_thread::get_id();
    std::thread::id seenOn;
    // Replaces the fixture's handler to record the thread. The handler runs on whichever thread
    // runs the dispatcher, here the test's own thread in Next.
    services_->SetAuthTokenHandler([&](AuthTokenResult::Ptr result) {
      seenOn = std::this_thread::get_id();
      results_.push_back(std::move(result));
    });
    auto result = Fetch();
    ASSERT_TRUE(result);
    EXPECT_EQ(seenOn, thread);
    ASSERT_EQ(result->status, 0) << result->message;
    ASSERT_TRUE(result->token);
    EXPECT_EQ(result->token->GetScope(), qv::OAuthHelper::COMMUNICATION_AGENT_APP_KEY);
    EXPECT_EQ(result->sipHost, "sip.example.com");
    EXPECT_EQ(result->sipPort, c.port);
    EXPECT_EQ(result->SipServer(), c.sipServer);
    // Only the located service of the case's kind is asked, once per fetch.
    EXPECT_EQ(cloud_->Count("/services/" + c.service), 1);
  }
}

// The refusal's retryIn is the rest of a 60 s interval. After 45 s it is 60 − 45 = 15, and after
// 14 more seconds it is 1. At exactly 60 s the next request goes through.
TEST_F(WebServicesTest, MinimumIntervalBetweenRequests) {
  ASSERT_EQ(Fetch()->status, 0);
  Advance(45s);
  auto refused = Fetch();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 1);
  EXPECT_EQ(refused->message, "Minimum request interval exceeded.");
  EXPECT_EQ(refused->retryIn, 15);
  Advance(14s);
  EXPECT_EQ(Fetch()->retryIn, 1);
  EXPECT_FALSE(refused->token);
  // Refused requests never reach the cloud: only the first fetch counts.
  EXPECT_EQ(cloud_->Count("/v1/token"), 1);

  Advance(1s);
  EXPECT_EQ(Fetch()->status, 0);
  EXPECT_EQ(cloud_->Count("/v1/token"), 2);
}

// While the first request is held in the fake cloud, a second request is ignored, even past the
// interval. CheckAuthTokenExpired reports true, yet starts no second fetch.
TEST_F(WebServicesTest, ARequestWhileOneRunsDoesNothing) {
  cloud_->Hold();
  services_->RequestAuthToken();
  ASSERT_TRUE(cloud_->WaitForHeld(1, 10s));
  Advance(120s);
  services_->RequestAuthToken();
  EXPECT_TRUE(services_->CheckAuthTokenExpired());
  cloud_->Release();
  ASSERT_EQ(Next()->status, 0);
  // poll runs only the handlers already queued, so an empty results_ shows no second result was
  // ever posted.
  dispatcher_.restart();
  dispatcher_.poll();
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(cloud_->Count("/v1/token"), 1);
}

// The token counts as expired 600 s before its end. With a 3600 s lifetime it is still valid at
// 2999 s and expired at 3000 s. Once the token is expired, CheckAuthTokenExpired also starts the
// renewal that Next then collects.
TEST_F(WebServicesTest, TokenExpiresTenMinutesEarly) {
  const std::int64_t issued = clock_.WallNow();
  cloud_->SetTokenTimes(issued, 3600);
  ASSERT_EQ(Fetch()->status, 0);
  Advance(3600s - 601s);
  EXPECT_FALSE(services_->CheckAuthTokenExpired());
  Advance(1s);
  EXPECT_TRUE(services_->CheckAuthTokenExpired());
  auto renewed = Next();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->status, 0);
  EXPECT_EQ(cloud_->Count("/v1/token"), 2);
}

// 2,200,000,000 s is past the largest signed 32-bit value, 2,147,483,647, so the expiry arithmetic
// must hold in 64 bits.
TEST_F(WebServicesTest, ExpiryHoldsBeyond2038) {
  clock_.Advance(std::chrono::seconds(std::int64_t{2'200'000'000} - clock_.WallNow()));
  cloud_->SetTokenTimes(clock_.WallNow(), 86400);
  ASSERT_EQ(Fetch()->status, 0);
  Advance(30s);
  EXPECT_EQ(Fetch()->message, "Minimum request interval exceeded.");
  // 30 s have already passed, so the clock now stands at 86400 − 600 − 1 = 85799 s after issue.
  // That is one second short of the early expiry.
  Advance(86400s - 630s - 1s);
  EXPECT_FALSE(services_->CheckAuthTokenExpired());
  Advance(1s);
  EXPECT_TRUE(services_->CheckAuthTokenExpired());
  EXPECT_EQ(Next()->status, 0);
}

// renewIn is lifetime minus 600 s, capped at 12 h and raised to at least the 60 s interval. For
// 3600 s that gives 3000. For two days it gives 43200. For 605 s the result would be 5, which
// becomes 60. A token that has already ended also gives 60.
TEST_F(WebServicesTest, TheResultSaysWhenToRenew) {
  const struct {
    const char* name;
    std::int64_t issuedAgo;
    std::int64_t lifetime;
    std::int64_t renewIn;
  } cases[] = {
      {"ten minutes before the end", 0, 3600, 3000},
      {"at the latest after twelve hours", 0, 2 * 86400, 12 * 3600},
      {"an end near: after the minimum interval", 0, 605, 60},
      {"already ended", 7200, 3600, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the minimum interval left by the previous case's fetch.
    Advance(60s);
    cloud_->SetTokenTimes(clock_.WallNow() - c.issuedAgo, c.lifetime);
    auto result = Fetch();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 0) << result->message;
    EXPECT_EQ(result->renewIn, c.renewIn);
  }
}

// The file is looked at, not read: a change of its place, size or times
// counts, one that leaves it missing or empty waits for the new file.
TEST_F(WebServicesTest, AChangedCertificateFileForcesANewTokenOutsideTheInterval) {
  struct Case {
    const char* name;
    std::function<void(WebServicesTest&)> change;
    bool renews;
  };
  const Case cases[] = {
      {"unchanged", [](WebServicesTest&) {}, false},
      {"appended to", [](WebServicesTest& t) { t.WriteCert("\n"); }, true},
      {"replaced by another file of the same size",
       [](WebServicesTest& t) {
         const std::string fresh = t.certFile_ + ".new";
         std::ifstream in(t.certFile_);
         std::ofstream(fresh) << in.rdbuf();
         // The renamed copy has the same size and content but is a different file at the same
         // path.
         std::rename(fresh.c_str(), t.certFile_.c_str());
       },
       true},
      {"rewritten in place with its size and time kept",
       [](WebServicesTest& t) {
         // Access and modification times are put back and the size is unchanged. The renewal
         // therefore has to come from something utimensat cannot set back.
         struct stat before {};
         ::stat(t.certFile_.c_str(), &before);
         std::ifstream in(t.certFile_);
         std::ostringstream text;
         text << in.rdbuf();
         std::ofstream(t.certFile_, std::ios::trunc) << text.str();
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, t.certFile_.c_str(), times, 0);
       },
       true},
      {"removed", [](WebServicesTest& t) { std::remove(t.certFile_.c_str()); }, false},
      {"emptied", [](WebServicesTest& t) { std::ofstream(t.certFile_, std::ios::trunc); }, false},
  };
  // A fresh service per case records the freshly written file as its starting point.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCert("");
    services_ = Make(Settings());
    cloud_->ClearRequests();
    ASSERT_EQ(Fetch()->status, 0);
    c.change(*this);
    // At 30 s a changed file still does not force a token, because the minimum interval holds.
    Advance(30s);
    EXPECT_FALSE(services_->CheckAuthTokenExpired()) << "within the minimum interval";
    Advance(30s);
    EXPECT_EQ(services_->CheckAuthTokenExpired(), c.renews);
    if (c.renews) {
      ASSERT_EQ(Next()->status, 0);
      // After the renewal the new file state is the baseline, so the same change does not count
      // twice.
      EXPECT_FALSE(services_->CheckAuthTokenExpired());
    }
    EXPECT_EQ(cloud_->Count("/v1/token"), c.renews ? 2 : 1);
  }
}

// A failed fetch leaves no automatic retry. Neither an hour passing nor a changed certificate
// makes CheckAuthTokenExpired start one.
TEST_F(WebServicesTest, AfterAFailureOnlyTheCallerAsksAgain) {
  cloud_->FailWith("auth", 500);
  ASSERT_EQ(Fetch()->status, 1);
  Advance(3600s);
  WriteCert("\n");
  EXPECT_FALSE(services_->CheckAuthTokenExpired());
  EXPECT_EQ(cloud_->Count("/v1/token"), 1);
}

TEST_F(WebServicesTest, FailuresBecomeOneResultWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(WebServicesTest&)> arrange;
    std::string message;
    int tokenRequests;
  };
  const Case cases[] = {
      {"no certificate", [](WebServicesTest& t) { std::remove(t.certFile_.c_str()); },
       "Controller not registered.", 0},
      {"empty certificate", [](WebServicesTest& t) { std::ofstream(t.certFile_, std::ios::trunc); },
       "Controller not registered.", 0},
      {"authentication refused", [](WebServicesTest& t) { t.cloud_->FailWith("auth", 401); },
       "Unable to acquire authtoken. Error code: 401 - Authentication failure.", 1},
      {"server error", [](WebServicesTest& t) { t.cloud_->FailWith("auth", 500); },
       "Unable to acquire authtoken. Error code: 500 - Authentication failure.", 1},
      {"wrong JSON", [](WebServicesTest& t) { t.cloud_->SetWrongJson(true); },
       "Unable to acquire authtoken. Error code: -3 - Malformed answer from the locator service.", 0},
      {"lookup nested 1,200 deep",
       [](WebServicesTest& t) { t.cloud_->SetBody("locator", FakeCloud::Body::kDeepArrays); },
       "Unable to acquire authtoken. Error code: -3 - Malformed answer from the locator service.", 0},
      {"503 nested 1,100 deep",
       [](WebServicesTest& t) {
         t.cloud_->FailWith("auth", 503);
         t.cloud_->SetBody("auth", FakeCloud::Body::kDeepObjects);
       },
       "Unable to acquire authtoken. Error code: 503 - HTTP status 503", 1},
      {"unreadable SIP URL",
       [](WebServicesTest& t) { t.cloud_->SetServiceUrl("SIP", "sip.example.com:5060"); },
       "Unable to acquire authtoken - Locate SIP server failed. Error code: -3 - The located URL cannot be "
       "read: it has no scheme.",
       1},
      {"a located host that is not a host",
       [](WebServicesTest& t) {
         t.services_->SetUseTls(true);
         t.cloud_->SetServiceUrl("SIP-TLS", "sips://ev il\"><x y=\"${system(id)}$${hostname}:5081");
       },
       "Unable to acquire authtoken - Locate SIP server failed. Error code: -3 - The located URL cannot be "
       "read: it is not one line of visible ASCII without blanks.",
       1},
      {"a TCP server located for TLS",
       [](WebServicesTest& t) {
         t.services_->SetUseTls(true);
         t.cloud_->SetServiceUrl("SIP-TLS", "sip://sip.example.com:5060");
       },
       "Unable to acquire authtoken - Locate SIP server failed. Error code: -3 - The located URL cannot be "
       "read: its scheme is not sips.",
       1},
      {"issued at the 64-bit limit",
       [](WebServicesTest& t) {
         // The issue time sits 5 s below the int64 maximum, so adding the 86400 s lifetime cannot
         // fit.
         t.cloud_->SetTokenTimes(std::numeric_limits<std::int64_t>::max() - 5, 86400);
       },
       "Unable to acquire authtoken. Error code: -3 - The token's issue time from the authentication service "
       "is out of range.",
       1},
      {"a token with a line break",
       [](WebServicesTest& t) { t.cloud_->SetTokenText("tok\r\nX-Injected: yes"); },
       "Unable to acquire authtoken. Error code: -3 - The token from the authentication service is not a "
       "bearer token.",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every arrange step changes the fake cloud or the service, so each case gets a fresh cloud, a
    // fresh certificate and a fresh service.
    cloud_ = StartFakeCloud();
    WriteCert("");
    services_ = Make(Settings());
    c.arrange(*this);
    auto result = Fetch();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->message, c.message);
    EXPECT_FALSE(result->token);
    // A failed result keeps the defaults: no host, and port 5080.
    EXPECT_EQ(result->sipHost, "");
    EXPECT_EQ(result->sipPort, 5080u);
    // tokenRequests shows how far each case got. Certificate and locator failures stop before the
    // token endpoint, while SIP URL and token content failures come after one token request.
    EXPECT_EQ(cloud_->Count("/v1/token"), c.tokenRequests);
  }
}

// The fake cloud's server certificate is from a different authority, so the connection is refused
// before any request is recorded. The result carries error code −2.
TEST_F(WebServicesTest, AServerFromAnotherAuthorityIsRefused) {
  cloud_ = StartFakeCloud(/*foreignServer=*/true);
  services_ = Make(Settings());
  auto result = Fetch();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 1);
  EXPECT_EQ(result->message.rfind("Unable to acquire authtoken. Error code: -2 - ", 0), 0u)
      << result->message;
  EXPECT_TRUE(cloud_->Requests().empty());
}

// Filling the pool makes the start of the request job fail. The result becomes a single failure
// message rather than a hang, and the service can fetch again once the pool has room.
TEST_F(WebServicesTest, AFullPoolIsAFailureAndLeavesItIdle) {
  // One thread, held, and one job waiting: the pool is full.
  qv::JobPool full("test.full", 1, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  auto holder = full.Submit([&holding, released] {
    holding.set_value();
    released.wait();
  });
  // The wait ensures the holder occupies the only thread before the second job takes the single
  // queue slot.
  holding.get_future().wait();
  auto waiting = full.Submit([] {});
  ASSERT_TRUE(holder && waiting);
  WebServicesSettings settings = Settings();
  settings.pool = &full;
  services_ = Make(settings);
  auto result = Fetch();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message, "Unable to start the request thread.");
  release.set_value();
  // Waiting for the queued job to finish leaves the pool empty before the retry.
  waiting->Wait();
  Advance(60s);
  EXPECT_EQ(Fetch()->status, 0);
  services_->Stop();
  services_.reset();
  // The service is released before the pool it was given is stopped.
  full.Stop();
}

// A running request holds its own reference to the service. Resetting the owner's pointer
// mid-request neither ends the object nor drops the result.
TEST_F(WebServicesTest, TheWorkerKeepsTheObjectItWorksOn) {
  cloud_->Hold();
  services_->RequestAuthToken();
  ASSERT_TRUE(cloud_->WaitForHeld(1, 10s));
  std::weak_ptr<WebServices> weak = services_;
  services_.reset();  // the owner lets go mid-request
  EXPECT_FALSE(weak.expired());
  cloud_->Release();
  auto result = Next();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 0);
  // The worker gives up its reference on its own thread after posting the result, so the test
  // polls for the expiry for up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(weak.expired());
}

// Stop cancels the held transfer and returns without waiting for the answer. After Stop, neither
// RequestAuthToken nor CheckAuthTokenExpired starts anything.
TEST_F(WebServicesTest, StopEndsTheRequestUnderWayAndDeliversNothing) {
  cloud_->Hold();
  services_->RequestAuthToken();
  ASSERT_TRUE(cloud_->WaitForHeld(1, 10s));
  services_->Stop();  // returns without the answer: the transfer is cancelled
  cloud_->Release();
  dispatcher_.restart();
  dispatcher_.poll();
  EXPECT_TRUE(results_.empty());
  Advance(60s);
  services_->RequestAuthToken();
  EXPECT_FALSE(services_->CheckAuthTokenExpired());
  dispatcher_.restart();
  dispatcher_.poll();
  EXPECT_TRUE(results_.empty());
  // The held request never got as far as the token endpoint.
  EXPECT_EQ(cloud_->Count("/v1/token"), 0);
}

// With an empty locator URL, neither call produces a request or a result, and the idle notice is
// logged at most once across them.
TEST_F(WebServicesTest, WithoutALocatorItStaysIdleAndSaysSoOnce) {
  LogLines log;
  WebServicesSettings settings = Settings();
  settings.cloud.locatorUrl.clear();
  services_ = Make(settings);
  services_->RequestAuthToken();
  EXPECT_FALSE(services_->CheckAuthTokenExpired());
  services_->RequestAuthToken();
  dispatcher_.restart();
  dispatcher_.poll();
  EXPECT_TRUE(results_.empty());
  EXPECT_LE(log.Count("cloud features stay idle"), 1);
  EXPECT_TRUE(cloud_->Requests().empty());
}

TEST_F(WebServicesTest, NoLogLineCarriesTheTokenOrItsSecret) {
  LogLines log;
  auto result = Fetch();
  ASSERT_EQ(result->status, 0);
  // Stopping first ensures the worker's final log lines are in before the lines are scanned.
  services_->Stop();  // the worker has logged its last line
  ASSERT_FALSE(log.Lines().empty());
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find(result->token->GetId()), std::string::npos) << line;
    EXPECT_EQ(line.find(result->token->GetSecret()), std::string::npos) << line;
  }
}

}  // namespace
