// The cloud trunk on the real FreeSWITCH: the gateway the agent builds from
// the fake cloud's token registers over TLS (sipp as the registrar behind a
// TLS front with the cloud's server certificate), checked against the
// authority freeswitch-config put where FreeSWITCH looks.

#include <unistd.h>

#include "HomeFixture.h"
#include "support/FakeCloudSupport.h"

namespace freeswitch_test {
namespace {

class TrunkTest : public HomeFixture {
 protected:
  // The cloud locates "SIP-TLS" at a TLS front on 127.0.0.1 (its server
  // certificate names that address) for a sipp registrar, which stays up:
  // a registrar that goes away fails the registration it took.
  void StartCloudHome() {
    ASSERT_EQ(::access("/usr/bin/socat", X_OK), 0) << "socat is missing: scripts/setup test installs it";
    cloud_ = testing_support::StartFakeCloud();
    const auto& pki = testing_support::SharedPki().pki();
    const int registrarPort = NextPort();
    registrar_ = &AddSipp("registrar", "registrar.xml", Peers(), registrarPort, {"-t", "t1", "-m", "100"});
    const int tlsPort = testing_support::FreePort();
    tls_front_ = std::make_unique<testing_support::Background>(
        DiesWithUs({"/usr/bin/socat",
                    "OPENSSL-LISTEN:" + std::to_string(tlsPort) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                        pki.serverCert + ",key=" + pki.serverKey + ",verify=0",
                    "TCP:" + Peers() + ":" + std::to_string(registrarPort)}),
        Path("tls-front.log"));
    cloud_->SetServiceUrl("SIP-TLS", "sips://127.0.0.1:" + std::to_string(tlsPort));
    StartHome(kHome, Setting("cloud_locator_url", cloud_->LocatorUrl()) +
                         Setting("client_cert_file", pki.clientPem) + Setting("ca_file", pki.caCert) +
                         Setting("override_gateway_file", Path("override_gateway")));
    ASSERT_TRUE(Eventually([this] { return !Status()["trunk"]["realm"].asString().empty(); }))
        << "no token from the cloud";
  }

  bool Registered() { return Status()["trunk"]["status"].asString() == "REGISTERED"; }

  // The last value the host variable GATEWAY_REGISTERED was given.
  std::string GatewayRegistered() {
    const std::string journal = Ctl({"journal"}).out;
    const std::string marker = "kind=\"variable\" device=\"99\" code=\"1000\">";
    const auto at = journal.rfind(marker);
    if (at == std::string::npos) return "";
    const auto start = at + marker.size();
    return journal.substr(start, journal.find('<', start) - start);
  }

  std::unique_ptr<fakecloud::FakeCloud> cloud_;
  Sipp* registrar_ = nullptr;
  std::unique_ptr<testing_support::Background> tls_front_;
};

TEST_F(TrunkTest, TheGatewayRegistersOverTlsCheckedAgainstTheCloudsAuthority) {
  StartCloudHome();
  StartFreeswitch();
  EXPECT_EQ(testing_support::ReadFile(Path("tls") + "/cafile.pem"),
            testing_support::ReadFile(testing_support::SharedPki().pki().caCert))
      << "freeswitch-config hands FreeSWITCH the cloud's authority";
  EXPECT_TRUE(Eventually([this] { return Registered() && GatewayRegistered() == "True"; }))
      << Status() << GatewayRegistered();
  EXPECT_NE(registrar_->Messages().find("Authorization: Digest username=\"token-"), std::string::npos);
}

// The gateway reaches FreeSWITCH at each of its starts: the agent has it
// fetched once it sees FreeSWITCH running.
TEST_F(TrunkTest, TheGatewayRegistersAfterEveryStartOfFreeswitch) {
  StartCloudHome();
  StartFreeswitch();
  EXPECT_TRUE(Eventually([this] { return Registered(); }, std::chrono::seconds(30))) << Status();
  EXPECT_EQ(freeswitch_->Stop(), 0);
  ASSERT_TRUE(Eventually([this] { return !Attached(); }));
  LaunchFreeswitch();
  EXPECT_TRUE(Eventually([this] { return registrar_->Received().size() >= 4 && Registered(); },
                         std::chrono::seconds(30)))
      << Status();
}

}  // namespace
}  // namespace freeswitch_test
