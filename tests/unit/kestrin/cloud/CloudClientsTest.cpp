// The host's cloud clients against the fake cloud over real HTTPS: the
// controller's certificate, verified servers, tokens, located services and
// how each kind of failure reaches the caller.

#include <signal.h>

#include <atomic>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "kestrin/System.h"
#include "kestrin/cloud/AuthenticationServiceClient.h"
#include "kestrin/cloud/LocatorServiceClient.h"
#include "kestrin/cloud/OAuthHelper.h"
#include "kestrin/cloud/Url.h"
#include "support/FakeCloudSupport.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

using fakecloud::FakeCloud;
using testing_support::CloudConfigFor;
using testing_support::StartFakeCloud;

// Tokens in the process-wide OAuthHelper are stored per app key, and every test here reads and
// forgets them under this key.
const std::string kAppKey = qv::OAuthHelper::COMMUNICATION_AGENT_APP_KEY;

// Each row gives a URL, whether split_URL accepts it and, when it does, the host, port, secure
// flag and path it must produce. Rejected rows check only the return value.
TEST(SplitUrl, Table) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;
    std::uint32_t port;  // 1 stands for "left as it was"
    bool secure;
    std::string path;
  };
  // Accepted rows show that the scheme is matched in any case, user info before '@' is dropped,
  // IPv6 brackets are stripped and the query stays in the path. The port is parsed as a 32-bit
  // number, so 70000 and 4294967295 pass and 4294967296 fails. Rejected rows cover a missing
  // scheme, empty host or port, signs or letters in the port, blanks, line breaks, non-ASCII
  // bytes, '_', a leading '-', an octet above 255, a zone suffix, a bracketed non-address and text
  // after ']'.
  const Case cases[] = {
      {"sip://sip.example.com:5080", true, "sip.example.com", 5080, false, ""},
      {"sips://sip.example.com", true, "sip.example.com", 1, true, ""},
      {"https://[::1]:8443/v1/rest?x=1", true, "::1", 8443, true, "/v1/rest?x=1"},
      {"HTTPS://user@host:443/", true, "host", 443, true, "/"},
      {"sip://host:70000", true, "host", 70000, false, ""},
      {"sip://host:4294967295", true, "host", 4294967295u, false, ""},
      {"host:5060", false, "", 0, false, ""},
      {"sip://:5060", false, "", 0, false, ""},
      {"sip://host:", false, "", 0, false, ""},
      {"sip://host:50a0", false, "", 0, false, ""},
      {"sip://host:4294967296", false, "", 0, false, ""},
      {"sip://[::1", false, "", 0, false, ""},
      {"https://10.0.0.5:8443", true, "10.0.0.5", 8443, true, ""},
      {"https://a-1.b2.example.com:443", true, "a-1.b2.example.com", 443, true, ""},
      {"sips://ev il\"><x y=\"${system(id)}$${hostname}:5081", false, "", 0, false, ""},
      {"https://host/a path", false, "", 0, false, ""},
      {"https://host\r\nX-Injected: yes", false, "", 0, false, ""},
      {"https://h\xc3\xa9te", false, "", 0, false, ""},
      {"https://ho_st", false, "", 0, false, ""},
      {"https://-host", false, "", 0, false, ""},
      {"https://1.2.3.999", false, "", 0, false, ""},
      {"https://[::1%25eth0]", false, "", 0, false, ""},
      {"https://[not:an:address]", false, "", 0, false, ""},
      {"https://[::1]x", false, "", 0, false, ""},
      {"sip://host:+5060", false, "", 0, false, ""},
      {"sip://host:-1", false, "", 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string host, scheme, path;
    std::uint32_t port = 1;
    // Secure is preset to the opposite of the expected value, so the check below only passes if
    // split_URL wrote the flag.
    bool secure = !c.secure;
    // ASSERT returns from the whole test body, so one wrong accept or reject ends the table there.
    ASSERT_EQ(qv::restclient::account::split_URL(c.url, host, port, secure, scheme, path), c.ok);
    // What split_URL leaves in its outputs on failure is not checked.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(secure, c.secure);
    EXPECT_EQ(path, c.path);
  }
}

// An empty string means the URL is usable. Otherwise the result is a fixed reason phrase, and the
// allowed schemes are joined with " or " in the order given. Checks run in a fixed order. The
// blank-and-visible-ASCII check comes first, so the URL with blanks reports that and never reaches
// the host check. The same text without blanks then fails on its host, and an empty URL fails the
// first check.
TEST(CheckServiceUrl, SaysWhyWithoutQuotingTheUrl) {
  using qv::restclient::account::CheckServiceUrl;
  EXPECT_EQ(CheckServiceUrl("sips://sip.example.com:5081", {"sips"}), "");
  EXPECT_EQ(CheckServiceUrl("SIPS://sip.example.com", {"sips"}), "");
  EXPECT_EQ(CheckServiceUrl("http://h/x", {"https", "http"}), "");
  EXPECT_EQ(CheckServiceUrl("sip://sip.example.com", {"sips"}), "its scheme is not sips");
  EXPECT_EQ(CheckServiceUrl("ftp://h", {"https", "http"}), "its scheme is not https or http");
  EXPECT_EQ(CheckServiceUrl("sips://ev il\"><x y=\"${system(id)}$${hostname}:5081", {"sips"}),
            "it is not one line of visible ASCII without blanks");
  EXPECT_EQ(CheckServiceUrl("sips://evil\"><x:5081", {"sips"}),
            "its host is not a host name or an IP address");
  EXPECT_EQ(CheckServiceUrl("sips://host:50a1", {"sips"}), "its port is not a decimal number below 2^32");
  EXPECT_EQ(CheckServiceUrl("", {"sips"}), "it is not one line of visible ASCII without blanks");
}

// Each test gets its own fake cloud and a config aimed at it. Any token left under kAppKey in the
// singleton helper is forgotten, so token-dependent tests start without one.
class CloudClients : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = StartFakeCloud();
    config_ = CloudConfigFor(*cloud_);
    qv::OAuthHelper::Instance().Forget(kAppKey);
  }

  // Returns 0 on success, otherwise an HTTP status or a qv::cloud code, with text in error. On
  // success the token is stored in OAuthHelper under kAppKey, where the tests read it back.
  int Authenticate(std::string& error) {
    return qv::AuthenticationServiceClient(config_).AuthenticateController(kAppKey, error);
  }

  std::unique_ptr<FakeCloud> cloud_;
  qv::cloud::CloudConfig config_;
};

// The issue time 1,900,000,000 plus the 7200-second lifetime gives the expected expiry
// 1,900,007,200.
TEST_F(CloudClients, AuthenticatesByCertificateAndLocatesWithTheToken) {
  cloud_->SetTokenTimes(1'900'000'000, 7200);
  std::string error;
  ASSERT_EQ(Authenticate(error), 0) << error;
  const qv::AuthToken::Ptr token = qv::OAuthHelper::Instance().GetAuthToken(kAppKey);
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->GetId().empty());
  EXPECT_FALSE(token->GetSecret().empty());
  EXPECT_EQ(token->GetExpiry(), 1'900'007'200);  // beyond 2038 on every target

  qv::LocatorServiceClient locator(config_);
  std::string url;
  ASSERT_EQ(locator.LocateService("SIP-TLS", kAppKey, url, error), 0) << error;
  EXPECT_EQ(url, "sips://sip.fakecloud.test:5071");

  // Authenticating makes two requests: a tokenless lookup of the authentication service, then the
  // token request carrying the app key. LocateService adds the third, with the new token's id as
  // bearer.
  const auto requests = cloud_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/locator/v1/services/AUTHENTICATION");
  EXPECT_EQ(requests[0].bearer, "");
  EXPECT_EQ(requests[1].path, "/auth/v1/token");
  EXPECT_EQ(requests[1].appKey, kAppKey);
  EXPECT_EQ(requests[2].bearer, token->GetId());
  for (const auto& request : requests) {
    EXPECT_TRUE(request.clientCertified) << request.path;
    EXPECT_EQ(request.userAgent, "Intercom " + qv::version::get_build_version()) << request.path;
  }
}

// An HTTP failure comes back as its status. An answer that cannot be read becomes kCloudBadAnswer,
// and a connection-level failure becomes kCloudTransport, whose text is not compared. An empty
// expected error skips the text comparison, but some text must still be set.
TEST_F(CloudClients, FailuresCarryTheirCodeAndText) {
  struct Case {
    const char* name;
    std::function<void(FakeCloud&, qv::cloud::CloudConfig&)> arrange;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {"auth 401", [](FakeCloud& c, auto&) { c.FailWith("auth", 401); }, 401, "Authentication failure."},
      {"auth 500", [](FakeCloud& c, auto&) { c.FailWith("auth", 500); }, 500, "Authentication failure."},
      {"locator 500", [](FakeCloud& c, auto&) { c.FailWith("locator", 500); }, 500, "Locator failure."},
      {"wrong JSON", [](FakeCloud& c, auto&) { c.SetWrongJson(true); }, qv::cloud::kCloudBadAnswer,
       "Malformed answer from the locator service."},
      {"lookup nested 1,200 deep",
       [](FakeCloud& c, auto&) { c.SetBody("locator", FakeCloud::Body::kDeepArrays); },
       qv::cloud::kCloudBadAnswer, "Malformed answer from the locator service."},
      {"token nested 1,100 deep",
       [](FakeCloud& c, auto&) { c.SetBody("auth", FakeCloud::Body::kDeepObjects); },
       qv::cloud::kCloudBadAnswer, "Malformed answer from the authentication service."},
      {"token 1 MiB", [](FakeCloud& c, auto&) { c.SetBody("auth", FakeCloud::Body::kHuge); },
       qv::cloud::kCloudBadAnswer, "The answer is too large."},
      {"token of the wrong types",
       [](FakeCloud& c, auto&) { c.SetBody("auth", FakeCloud::Body::kWrongTypes); },
       qv::cloud::kCloudBadAnswer, "Malformed answer from the authentication service."},
      {"lookup of the wrong types",
       [](FakeCloud& c, auto&) { c.SetBody("locator", FakeCloud::Body::kWrongTypes); },
       qv::cloud::kCloudBadAnswer, "Malformed answer from the locator service."},
      {"body trickled past the time-out",
       [](FakeCloud& c, auto& config) {
         // The body keeps arriving for a second while the whole call is limited to 300 ms, so the
         // call still ends in kCloudTransport.
         c.SetTrickle(std::chrono::seconds(1));
         config.totalTimeoutMs = 300;
       },
       qv::cloud::kCloudTransport, ""},
      // The status is what the caller acts on; the unreadable record only
      // loses its message.
      {"503 nested 1,100 deep",
       [](FakeCloud& c, auto&) {
         c.FailWith("auth", 503);
         c.SetBody("auth", FakeCloud::Body::kDeepObjects);
       },
       503, "HTTP status 503"},
      {"not configured", [](FakeCloud&, auto& config) { config.locatorUrl.clear(); },
       qv::cloud::kCloudNotConfigured, "Cloud services are not configured."},
      {"no client certificate", [](FakeCloud&, auto& config) { config.clientCertFile.clear(); }, 403,
       "A client certificate by the cloud's authority is required."},
      {"client certificate by another authority",
       [](FakeCloud&, auto& config) {
         // A certificate from another authority gets the same 403 and text as no certificate at
         // all.
         config.clientCertFile = testing_support::SharedPki().pki().otherClientPem;
       },
       403, "A client certificate by the cloud's authority is required."},
      {"plain HTTP",
       [](FakeCloud& c, auto& config) { config.locatorUrl = "http://127.0.0.1:" + std::to_string(c.Port()); },
       qv::cloud::kCloudTransport, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake cloud and config per case keep one case's arrangement from leaking into the
    // next. The fixture's cloud_ is not used here.
    auto cloud = StartFakeCloud();
    qv::cloud::CloudConfig config = CloudConfigFor(*cloud);
    c.arrange(*cloud, config);
    std::string error;
    EXPECT_EQ(qv::AuthenticationServiceClient(config).AuthenticateController(kAppKey, error), c.code);
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(error.empty());
  }
}

// Accepted tokens use letters, digits and . - _ ~ + /, may end in '=' padding and are at most 1024
// characters long; 1025 is refused. A blank, a line break, '=' inside the token, padding alone or
// non-ASCII bytes are refused. The secret may hold a blank, but not control characters or "${".
TEST_F(CloudClients, OnlyABearerTokenAndAPlainSecretAreTaken) {
  struct Case {
    std::string token;
    std::string secret;
    std::string error;  // empty: taken
  };
  const std::string notBearer = "The token from the authentication service is not a bearer token.";
  const std::string badSecret = "The secret from the authentication service holds control characters or ${.";
  const Case cases[] = {
      {"a.b-c_D~e+f/9==", "pass word", ""},
      {std::string(1024, 't'), "s", ""},
      {"tok\r\nX-Injected: yes", "s", notBearer},
      {"tok en", "s", notBearer},
      {"tok=en", "s", notBearer},
      {"===", "s", notBearer},
      {"t\xc3\xb6k", "s", notBearer},
      {std::string(1025, 't'), "s", notBearer},
      {"tok", "line\r\nbreak", badSecret},
      {"tok", "$${hostname}", badSecret},
      {"tok", "x${system(id)}", badSecret},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 40) + " / " + c.secret);
    // Forgetting before each case makes sure a token stored by an earlier accepted case cannot
    // satisfy GetAuthToken below.
    qv::OAuthHelper::Instance().Forget(kAppKey);
    cloud_->SetTokenText(c.token, c.secret);
    std::string error;
    const int code = Authenticate(error);
    const qv::AuthToken::Ptr token = qv::OAuthHelper::Instance().GetAuthToken(kAppKey);
    if (c.error.empty()) {
      EXPECT_EQ(code, 0) << error;
      ASSERT_TRUE(token);
      EXPECT_EQ(token->GetId(), c.token);
      continue;
    }
    EXPECT_EQ(code, qv::cloud::kCloudBadAnswer);
    EXPECT_EQ(error, c.error);
    // A refused token is not stored at all, so a bad answer never replaces what callers read.
    EXPECT_FALSE(token);
  }
}

// Sums with times near the 64-bit limit overflowed (UBSan); such times are
// refused, and the expiry of any token holds at the ends of the range.
TEST_F(CloudClients, IssueTimesAndLifetimesOutOfRangeAreRefused) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::string outOfRange = "The token's issue time from the authentication service is out of range.";
  const std::string malformed = "Malformed answer from the authentication service.";
  // Issue times from 0 up to 253402300799 are taken, and one second more is refused, as is any
  // negative time. Lifetimes must be 1 to INT_MAX; 0, negatives and INT_MAX + 1 count as a
  // malformed answer. For example, the first row stores 253402300799 + 2147483647 = 255549784446.
  const struct {
    std::int64_t issuedAt;
    std::int64_t lifetime;
    std::string error;  // empty: taken
  } cases[] = {
      {253402300799, std::numeric_limits<int>::max(), ""},
      {1, 1, ""},
      {kMax, 86400, outOfRange},
      {kMax - 86400, 86400, outOfRange},
      {253402300800, 60, outOfRange},
      {-1, 86400, outOfRange},
      {std::numeric_limits<std::int64_t>::min(), 86400, outOfRange},
      {1'900'000'000, 0, malformed},
      {1'900'000'000, -600, malformed},
      {1'900'000'000, std::int64_t{std::numeric_limits<int>::max()} + 1, malformed},
      {1'900'000'000, kMax, malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.issuedAt) + " + " + std::to_string(c.lifetime));
    qv::OAuthHelper::Instance().Forget(kAppKey);
    cloud_->SetTokenTimes(c.issuedAt, c.lifetime);
    std::string error;
    const int code = Authenticate(error);
    const qv::AuthToken::Ptr token = qv::OAuthHelper::Instance().GetAuthToken(kAppKey);
    if (c.error.empty()) {
      ASSERT_EQ(code, 0) << error;
      ASSERT_TRUE(token);
      EXPECT_EQ(token->GetExpiry(), c.issuedAt + c.lifetime);
    } else {
      EXPECT_EQ(code, qv::cloud::kCloudBadAnswer);
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(token);
    }
  }
  // Set takes the issue time and the lifetime as its last two arguments, and their sum saturates
  // instead of wrapping. (kMax - 10) + 86400 yields kMax, and (min + 10) - 86400 yields min.
  qv::AuthToken token;
  token.Set("t", "s", "", kMax - 10, 86400);
  EXPECT_EQ(token.GetExpiry(), kMax);
  token.Set("t", "s", "", std::numeric_limits<std::int64_t>::min() + 10, -86400);
  EXPECT_EQ(token.GetExpiry(), std::numeric_limits<std::int64_t>::min());
}

// The located authentication URL must be https with a valid host. Otherwise the call fails with
// kCloudBadAnswer and a fixed prefix, and no token request is ever sent.
TEST_F(CloudClients, ALocatedAuthenticationServiceMustBeAnHttpsUrlWithAHost) {
  for (const std::string url : {"http://127.0.0.1/auth", "https://ev il/auth", "https://h\r\nX: y/auth"}) {
    SCOPED_TRACE(url);
    cloud_->SetServiceUrl("AUTHENTICATION", url);
    // Clearing per URL makes Count see only this iteration's requests.
    cloud_->ClearRequests();
    std::string error;
    EXPECT_EQ(Authenticate(error), qv::cloud::kCloudBadAnswer);
    EXPECT_EQ(error.rfind("The located authentication service URL cannot be used: ", 0), 0u) << error;
    EXPECT_EQ(cloud_->Count("/v1/token"), 0);
  }
}

// Each authentication takes the next scripted status, where 0 means a normal answer. Once the
// script runs out, answers are normal again, as the fifth call shows.
TEST_F(CloudClients, ScriptedStatusesAndALateFirstTokenComeInTurn) {
  cloud_->ScriptStatuses("auth", {500, 401, 0, 503});
  for (int expected : {500, 401, 0, 503, 0}) {
    std::string error;
    EXPECT_EQ(Authenticate(error), expected) << error;
  }
  // A script outranks a standing failure for the calls it covers. The scripted 0 succeeds once,
  // and the call after it gets the standing 500.
  cloud_->FailWith("auth", 500);
  cloud_->ScriptStatuses("auth", {0});
  std::string error;
  EXPECT_EQ(Authenticate(error), 0) << error;
  EXPECT_EQ(Authenticate(error), 500);

  // Only the first token request is held back for an hour. The 300 ms limit turns that into
  // kCloudTransport, and the next call on the same cloud succeeds.
  auto late = StartFakeCloud();
  late->SetFirstTokenDelay(std::chrono::hours(1));
  qv::cloud::CloudConfig config = CloudConfigFor(*late);
  config.totalTimeoutMs = 300;
  EXPECT_EQ(qv::AuthenticationServiceClient(config).AuthenticateController(kAppKey, error),
            qv::cloud::kCloudTransport);
  EXPECT_EQ(qv::AuthenticationServiceClient(config).AuthenticateController(kAppKey, error), 0) << error;
}

// With no stored token, LocateService fails with kCloudNoToken before sending anything.
TEST_F(CloudClients, LocatingNeedsAKnownToken) {
  qv::LocatorServiceClient locator(config_);
  std::string url, error;
  EXPECT_EQ(locator.LocateService("SIP", kAppKey, url, error), qv::cloud::kCloudNoToken);
  EXPECT_EQ(cloud_->Requests().size(), 0u);

  // A token the cloud never issued is sent as bearer and refused by the server with 401 and its
  // message.
  qv::AuthToken forged;
  forged.Set("forged", "x", "", 0, 60);
  qv::OAuthHelper::Instance().SetAuthToken(kAppKey, forged);
  EXPECT_EQ(locator.LocateService("SIP", kAppKey, url, error), 401);
  EXPECT_EQ(error, "Unknown or missing token.");
  // The forged token would otherwise stay in the process-wide helper for later tests.
  qv::OAuthHelper::Instance().Forget(kAppKey);
}

// The server certificate comes from another authority, so verification fails before any request is
// recorded, and nothing is stored.
TEST_F(CloudClients, AServerCertifiedByAnotherAuthorityIsRefused) {
  auto impostor = StartFakeCloud(/*foreignServer=*/true);
  std::string error;
  EXPECT_EQ(qv::AuthenticationServiceClient(CloudConfigFor(*impostor)).AuthenticateController(kAppKey, error),
            qv::cloud::kCloudTransport);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(impostor->Requests().empty());
  EXPECT_FALSE(qv::OAuthHelper::Instance().GetAuthToken(kAppKey));
}

// Hold keeps requests unanswered until Release. With a 200 ms limit the call ends as a transport
// failure whose text mentions the time-out.
TEST_F(CloudClients, ASlowAnswerTimesOut) {
  config_.totalTimeoutMs = 200;
  cloud_->Hold();
  std::string error;
  EXPECT_EQ(Authenticate(error), qv::cloud::kCloudTransport);
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  cloud_->Release();
}

// The cancel flag is read by the client while it waits. Waiting until one request is held makes
// sure cancellation hits a request that is already under way.
TEST_F(CloudClients, CancellingEndsARequestUnderWay) {
  cloud_->Hold();
  std::atomic<bool> cancel{false};
  std::atomic<int> code{0};
  std::thread caller([&] {
    std::string error;
    code = qv::AuthenticationServiceClient(config_, &cancel).AuthenticateController(kAppKey, error);
  });
  ASSERT_TRUE(cloud_->WaitForHeld(1, std::chrono::seconds(10)));
  cancel = true;
  caller.join();  // before the answer is released
  EXPECT_EQ(code, qv::cloud::kCloudCancelled);
  cloud_->Release();
}

}  // namespace

namespace {

// Runs the fake cloud as its own process. It prints name and value pairs for the locator URL, CA
// file and client certificate into its log, which is polled every 10 ms for up to 30 s. The
// scripted 503 then 0, and the token switch's backslash escape turning into "tok+en", are checked
// through real calls.
TEST(FakeCloudProcess, ServesWhatItPrintsWithItsSwitchesAndStopsOnSigterm) {
  const testing_support::TempDir temp("fakecloud-process");
  const std::string dir = temp.path();
  testing_support::Background process(
      {std::string(INTERCOM_BINARY_DIR) + "/tools/fakecloud/fakecloud", "--dir", dir, "--service",
       "SIP=sip://127.0.0.1", "--statuses", "auth=503,0", "--token", "tok\\x2Ben", "--body", "account=huge"},
      dir + "/log");
  std::map<std::string, std::string> printed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (printed.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream lines(testing_support::ReadFile(dir + "/log"));
    // Each poll rereads the whole log and splits it on whitespace, so a pair printed again just
    // overwrites the same entry.
    for (std::string name, value; lines >> name >> value;) printed[name] = value;
  }
  ASSERT_EQ(printed.size(), 3u) << testing_support::ReadFile(dir + "/log");

  qv::cloud::CloudConfig config;
  config.locatorUrl = printed["cloud_locator_url"];
  config.caFile = printed["ca_file"];
  config.clientCertFile = printed["client_cert_file"];
  std::string error, url;
  EXPECT_EQ(qv::AuthenticationServiceClient(config).AuthenticateController(kAppKey, error), 503);
  ASSERT_EQ(qv::AuthenticationServiceClient(config).AuthenticateController(kAppKey, error), 0) << error;
  EXPECT_EQ(qv::OAuthHelper::Instance().GetAuthToken(kAppKey)->GetId(), "tok+en");
  ASSERT_EQ(qv::LocatorServiceClient(config).LocateService("SIP", kAppKey, url, error), 0) << error;
  EXPECT_EQ(url, "sip://127.0.0.1");
  // The process must exit with status 0 when sent SIGTERM.
  EXPECT_EQ(process.Stop(SIGTERM), 0);
}

// Each switch is bad in a different way: an unknown body kind, an unknown service, a non-numeric
// status, a bad escape, a missing value or an unknown switch. Each must end with status 2 and a
// "fakecloud: " message before the --dir directory is created.
TEST(FakeCloudProcess, RefusesABadSwitchBeforeMakingCertificates) {
  const testing_support::TempDir temp("fakecloud-refused");
  for (const std::vector<std::string>& switches : {std::vector<std::string>{"--body", "auth=weird"},
                                                   {"--statuses", "nowhere=500"},
                                                   {"--fail", "auth=5x"},
                                                   {"--token", "a\\q"},
                                                   {"--delay-ms"},
                                                   {"--frobnicate", "1"}}) {
    SCOPED_TRACE(::testing::PrintToString(switches));
    std::vector<std::string> argv = {std::string(INTERCOM_BINARY_DIR) + "/tools/fakecloud/fakecloud", "--dir",
                                     temp.path() + "/pki"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    const auto result = testing_support::Run(argv);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("fakecloud: "), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(temp.path() + "/pki"));
  }
}

}  // namespace
