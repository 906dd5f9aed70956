// The cloud trunk end to end: intercomd with the fake cloud beside it and
// fsemu as the switch.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "fsemu/EslServer.h"
#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "support/FakeCloudSupport.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

constexpr const char* kPanel =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>";

// A statsd collector on a loop-back UDP port.
class StatsdSocket {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back for
  // intercomd's statsd setting. The 100 ms receive timeout keeps each recv in WaitFor short.
  StatsdSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    timeval wait{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~StatsdSocket() { ::close(fd_); }
  int Port() const { return port_; }

  // Waits (bounded) for a datagram equal to |line|; keeps what came before.
  bool WaitFor(const std::string& line) {
    // At most 100 rounds. Each round checks everything seen so far, then waits up to 100 ms for
    // one more datagram, so a missing line fails after about 10 s. A datagram matches only when it
    // equals |line| in full.
    for (int attempt = 0; attempt < 100; ++attempt) {
      for (const auto& seen : seen_) {
        if (seen == line) return true;
      }
      char buffer[2048];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) seen_.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return false;
  }
  const std::vector<std::string>& Seen() const { return seen_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<std::string> seen_;
};

// Just the command texts, for printing in failure messages.
std::vector<std::string> Lines(const std::vector<fsemu::EslCommand>& commands) {
  std::vector<std::string> lines;
  for (const auto& command : commands) lines.push_back(command.line);
  return lines;
}

class TrunkE2E : public IntercomdFixture {
 protected:
  void SetUp() override {
    IntercomdFixture::SetUp();
    cloud_ = testing_support::StartFakeCloud();
    // The host and port given here for SIP-TLS reappear as the gateway's realm in the first test.
    cloud_->SetServiceUrl("SIP-TLS", "sips://127.0.0.1:5071");
    StartSwitch();
    if (HasFatalFailure()) return;
  }

  // Starts intercomd once the cloud is arranged; the token is asked for at once.
  void Launch() {
    const auto& pki = testing_support::SharedPki().pki();
    const std::string settings = Setting("cloud_locator_url", cloud_->LocatorUrl()) +
                                 Setting("client_cert_file", pki.clientPem) + Setting("ca_file", pki.caCert) +
                                 Setting("statsd", "127.0.0.1:" + std::to_string(statsd_.Port())) +
                                 Setting("override_gateway_file", Path("override_gateway"));
    // Trace logging is on so the first test can check that TRACE lines were written and that
    // secrets were not.
    Start(World(kPanel, settings), {"--log-level", "trace"});
    // Gives a client up to 20 s to attach to the emulated switch's server.
    ASSERT_TRUE(server_->WaitForClient(20000)) << Log();
  }

  static std::string Setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\">" + value + "</setting>";
  }

  std::string ExternalGateways() {
    // Asks intercomd's HTTP port for the "external" profile's gateways the way FreeSWITCH's
    // xml_curl does, and returns the reply body.
    const fsemu::XmlCurlClient client("http://127.0.0.1:" + std::to_string(httpPort_) + "/");
    return client.Post(fsemu::xmlcurl::Gateways(fsemu::RequestContext(), "external")).body;
  }

  // Asks again until |done| holds (bounded): the agent works on its own time.
  static bool Eventually(const std::function<bool()>& done) {
    // 400 tries 50 ms apart: about 20 s, plus the time |done| itself takes.
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool Offered() { return ExternalGateways().find("name=\"if-trunk\"") != std::string::npos; }

  // The last value the host variable "GATEWAY_REGISTERED" was given.
  std::string Registered() {
    const std::string journal = Ctl({"journal"}).out;
    const std::string marker = "kind=\"variable\" device=\"99\" code=\"1000\">";
    // rfind takes the last entry, and the value runs to the next '<'. For a journal ending in
    // code="1000">True< this returns "True"; with no entry it returns "".
    const auto at = journal.rfind(marker);
    if (at == std::string::npos) return "";
    const auto start = at + marker.size();
    return journal.substr(start, journal.find('<', start) - start);
  }

  // Sends the trunk's registration states once the agent has subscribed.
  void Report(std::initializer_list<const char*> states) {
    for (const char* state : states) {
      const esl::HeaderList headers = {{"Event-Name", "CUSTOM"},
                                       {"Event-Subclass", "sofia::gateway_state"},
                                       {"Gateway", "if-trunk"},
                                       {"State", state}};
      // Each state is resent until EmitEvent reports 1, which is how the wait for the agent's
      // subscription shows. The states go out in the order given.
      ASSERT_TRUE(Eventually([&] { return server_->EmitEvent(headers) == 1; })) << state;
    }
  }

  bool SwitchWasSent(const std::string& line) {
    // True once any command sent so far contains |line| as a substring, checked for up to 10 s.
    return server_->WaitFor(
        [&](const std::vector<fsemu::EslCommand>& commands) {
          for (const auto& command : commands) {
            if (command.line.find(line) != std::string::npos) return true;
          }
          return false;
        },
        10000);
  }

  StatsdSocket statsd_;
  std::unique_ptr<fakecloud::FakeCloud> cloud_;
};

TEST_F(TrunkE2E, GatewayFollowsTheTokenAndTheRegistrationFollowsTheSwitch) {
  ASSERT_NO_FATAL_FAILURE(Launch());
  // The token is obtained and the link is up: FreeSWITCH gets the gateway.
  ASSERT_TRUE(Eventually([&] { return Offered(); })) << ExternalGateways() << "\n" << Log();
  const std::string document = ExternalGateways();
  EXPECT_NE(document.find("<param name=\"realm\" value=\"127.0.0.1:5071\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<param name=\"username\" value=\"e2e\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<param name=\"password\" value=\"secret-1\"/>"), std::string::npos) << document;
  const auto shown = Ctl({"getFSGateways"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("if-trunk"), std::string::npos) << shown.out;
  // The gateway listing shows the trunk but never its password.
  EXPECT_EQ(shown.out.find("secret-1"), std::string::npos) << shown.out;
  EXPECT_NE(Ctl({"GET_ACL_ADDRS"}).out.find("<ipHostname>127.0.0.1</ipHostname>"), std::string::npos);

  // The registration as the switch reports it.
  Report({"TRYING", "REGISTER", "REGED"});
  ASSERT_TRUE(Eventually([&] { return Registered() == "True"; })) << Log();
  EXPECT_NE(Ctl({"GetGatewayStatus"}).out.find("REGISTERED"), std::string::npos);
  EXPECT_TRUE(statsd_.WaitFor("kestrin.agent.intercom.gwstatus:REGISTER|s"))
      << ::testing::PrintToString(statsd_.Seen());

  // Repeated failures: the registration is withdrawn and the credentials
  // renewed, here a minute after the token at the earliest, the gateway kept
  // meanwhile.
  server_->ClearCommands();
  // Commands were cleared just before, so the reloadacl checked below can only come from this
  // failure sequence.
  Report({"FAILED", "TRYING", "FAILED", "FAIL_WAIT"});
  ASSERT_TRUE(Eventually([&] { return Registered() == "False"; })) << Log();
  EXPECT_TRUE(SwitchWasSent("reloadacl")) << ::testing::PrintToString(Lines(server_->Commands()));
  EXPECT_TRUE(statsd_.WaitFor("kestrin.agent.intercom.gwstatus:FAIL_WAIT|s"))
      << ::testing::PrintToString(statsd_.Seen());
  // This log line shows that renewal waited. Offered() right after it checks that the waiting did
  // not withdraw the gateway.
  ASSERT_TRUE(
      Eventually([&] { return Log().find("after the minimum request interval") != std::string::npos; }));
  EXPECT_TRUE(Offered());

  EXPECT_EQ(Stop(), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("TRACE"), std::string::npos);  // the trace level was on
  // Neither the password nor the token text may appear anywhere in the trace-level log.
  for (const char* secret : {"secret-1", "token-1"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The first token comes after FreeSWITCH attached: FreeSWITCH, which found
// no gateway at its start, is told to fetch the "external" gateways again.
TEST_F(TrunkE2E, ALateFirstTokenReachesARunningSwitch) {
  // The fake cloud holds the token request, so intercomd meets the switch before any token exists.
  cloud_->Hold();
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(Eventually([&] { return Log().find("Freeswitch is running.") != std::string::npos; })) << Log();
  EXPECT_FALSE(Offered());
  // One held request proves intercomd asked for the token. Commands are cleared before its release
  // so that only what follows the token is judged.
  ASSERT_TRUE(cloud_->WaitForHeld(1, std::chrono::seconds(20)));
  server_->ClearCommands();
  cloud_->Release();
  ASSERT_TRUE(server_->WaitFor(
      [](const std::vector<fsemu::EslCommand>& commands) {
        const auto lines = Lines(commands);
        const auto starts = [](const char* prefix) {
          return [prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; };
        };
        // Order matters: the rescan is searched for from the reloadacl onward. So "api reloadacl"
        // followed by "api sofia profile external rescan" passes, and the reverse order fails.
        const auto acl = std::find_if(lines.begin(), lines.end(), starts("api reloadacl"));
        return acl != lines.end() &&
               std::find_if(acl, lines.end(), starts("api sofia profile external rescan")) != lines.end();
      },
      20000))
      << ::testing::PrintToString(Lines(server_->Commands())) << Log();
  EXPECT_TRUE(Offered());
  EXPECT_EQ(Stop(), 0);
}

TEST_F(TrunkE2E, ALookupNestedDeepFailsTheRequestAndNotTheProcess) {
  // The locator's answer is made of deeply nested arrays.
  cloud_->SetBody("locator", fakecloud::FakeCloud::Body::kDeepArrays);
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(Eventually([&] {
    return Log().find("Error code: -3 - Malformed answer from the locator service.") != std::string::npos;
  })) << Log();
  // The failed lookup leaves the gateway OFFLINE and not offered, while Stop returning 0 shows the
  // process lived through it.
  EXPECT_NE(Ctl({"GetGatewayStatus"}).out.find("OFFLINE"), std::string::npos);
  EXPECT_FALSE(Offered());
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
