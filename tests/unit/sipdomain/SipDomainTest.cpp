/*
 * Drives SipDomain through a fake Environment that logs each call as text in order, so tests
 * compare whole call sequences. SipDomain keeps the home's SIP domain address and the chosen proxy
 * controller. A usable new address or controller rewrites every device key as user@domain and
 * tells each driver the new address, with FreeSWITCH disabled and re-enabled around a controller
 * change. Fixture state is shared across a test, so later steps see earlier changes.
 */
#include "sipdomain/SipDomain.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Fakes.h"

namespace qv_videointercom {
namespace {

using testing::FakeIntercomProxy;
using Strings = std::vector<std::string>;

// The host as the SIP domain sees it, written down.
struct FakeEnvironment : SipDomain::Environment {
  // 0 means no controller named yet, which changes how TakeControllerAddress treats saved proxy
  // values.
  qv::ID::Device controller = 1;
  std::map<qv::ID::Device, std::string> names{{1, "Quorvane MX-12"}};
  std::map<qv::ID::Device, std::string> addresses;
  Strings calls;

  qv::ID::Device ControllerDevice() override { return controller; }
  std::string DriverName(qv::ID::Device device) override {
    auto found = names.find(device);
    return found == names.end() ? "Unknown" : found->second;
  }
  std::string ControllerUuid() override { return "uuid-1"; }
  std::string ControllerAddress(qv::ID::Device device) override {
    auto found = addresses.find(device);
    return found == addresses.end() ? "0.0.0.0" : found->second;
  }
  void TellDriver(qv::IIntercomProxy& driver, const std::string& address) override {
    calls.push_back("tell " + std::to_string(driver.GetProxyDeviceId()) + " " + address);
  }
  void EnableFreeswitch(bool enable) override { calls.push_back(enable ? "enable" : "disable"); }
  void KillFreeswitch() override { calls.push_back("kill"); }
  void RemoveDevice(qv::ID::Device id) override { calls.push_back("remove " + std::to_string(id)); }
  std::string TrunkRealm() override { return ""; }
};

// A home at 10.0.0.1 with one panel.
class SipDomainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.domain = "10.0.0.1";
    home.devices.Add(std::make_shared<SipDevice>(&panel));
    home.devices.UpdateSipInfo(home.domain, "");
  }
  std::string PanelKey() const { return home.devices.FindById(11)->Key(); }

  FakeIntercomProxy panel{11, "1001", "pw"};
  HomeDirectory home;
  FakeEnvironment env;
  // Declared after home and env, so both exist before SipDomain is built from them.
  SipDomain domain{home, env};
};

TEST_F(SipDomainTest, OnlyAUsableIpv4AddressMovesTheDomain) {
  // Loopback, the any-address, empty, short, name, trailing-blank and IPv6 forms are all refused
  // without touching the domain, the keys or the environment.
  for (const char* refused : {"127.0.0.1", "0.0.0.0", "", "10.0.0", "host.example", "10.0.0.2 ", "::1"}) {
    SCOPED_TRACE(refused);
    domain.SetSipProxyIP(refused);
    EXPECT_EQ(domain.Domain(), "10.0.0.1");
    EXPECT_EQ(PanelKey(), "1001@10.0.0.1");
    EXPECT_TRUE(env.calls.empty());
  }
  domain.SetSipProxyIP("10.0.0.2");
  EXPECT_EQ(domain.Domain(), "10.0.0.2");
  EXPECT_EQ(PanelKey(), "1001@10.0.0.2");
  EXPECT_EQ(env.calls, Strings{"tell 11 10.0.0.2"});
}

TEST_F(SipDomainTest, TheControllersAddressSettlesTheProxyController) {
  struct Case {
    const char* name;
    qv::ID::Device controller;
    const char* address;
    bool named;
    const char* proxyName;
    std::uint32_t proxyId;
    const char* domain;
  };
  const Case cases[] = {
      // The host names its controller: its values, and the domain follows the address.
      {"named", 1, "10.0.0.5", true, "Quorvane MX-12", 1, "10.0.0.5"},
      // Nobody named yet, same address: the saved values stay.
      {"unnamed, unchanged", 0, "10.0.0.1", false, "Saved", 7, "10.0.0.1"},
      // Nobody named yet, a new address: the defaults, and the domain moves.
      {"unnamed, moved", 0, "10.0.0.5", false, "NA", 0, "10.0.0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomeDirectory other;
    other.domain = "10.0.0.1";
    FakeIntercomProxy driver{11, "1001", "pw"};
    other.devices.Add(std::make_shared<SipDevice>(&driver));
    other.devices.UpdateSipInfo(other.domain, "");
    SipDomain fresh(other, env);
    // Proxy() gives a writable record in the order proxy type, device id, proxy id, name, matching
    // the XML reply order checked at the end.
    fresh.Proxy() = {1, 7, 7, "Saved"};
    env.controller = c.controller;
    EXPECT_EQ(fresh.TakeControllerAddress(c.address), c.named);
    EXPECT_EQ(fresh.ControllerAddress(), c.address);
    EXPECT_EQ(fresh.Proxy().name, c.proxyName);
    EXPECT_EQ(fresh.Proxy().deviceId, c.proxyId);
    EXPECT_EQ(fresh.ControllerId(), c.named ? "uuid-1" : "");
    EXPECT_EQ(fresh.Domain(), c.domain);
    EXPECT_EQ(other.devices.FindById(11)->Key(), std::string("1001@") + c.domain);
  }
}

TEST_F(SipDomainTest, ANewControllerAddressRestartsFreeswitchAndMovesTheDomain) {
  ASSERT_TRUE(domain.TakeControllerAddress("10.0.0.1"));
  // The same address again changes nothing and returns false. A new one restarts FreeSWITCH, kills
  // it in between, and moves the domain.
  EXPECT_FALSE(domain.OnAddressChanged("10.0.0.1"));
  EXPECT_TRUE(env.calls.empty());
  EXPECT_TRUE(domain.OnAddressChanged("10.0.0.9"));
  EXPECT_EQ(env.calls, (Strings{"disable", "kill", "enable", "tell 11 10.0.0.9"}));
  EXPECT_EQ(PanelKey(), "1001@10.0.0.9");
}

TEST_F(SipDomainTest, SetProxyServer) {
  ASSERT_TRUE(domain.TakeControllerAddress("10.0.0.1"));
  env.calls.clear();
  // Only FreeSWITCH is a proxy.
  domain.SetProxyServer(0, 2, 2, "Other");
  EXPECT_TRUE(env.calls.empty());
  // The same controller: FreeSWITCH restarts, nothing else changes.
  domain.SetProxyServer(1, 1, 1, "Renamed");
  // A renamed same controller only restarts. The name stays the one the environment gives for that
  // device.
  EXPECT_EQ(env.calls, (Strings{"disable", "enable"}));
  EXPECT_EQ(domain.Proxy().name, "Quorvane MX-12");
  // Another controller: its name and ids, and the domain moves to its address.
  env.calls.clear();
  env.addresses[2] = "10.0.0.2";
  domain.SetProxyServer(1, 2, 3, "Other");
  EXPECT_EQ(env.calls, (Strings{"disable", "tell 11 10.0.0.2", "enable"}));
  EXPECT_EQ(domain.Proxy().name, "Other");
  EXPECT_EQ(domain.Proxy().deviceId, 2u);
  EXPECT_EQ(domain.Proxy().proxyId, 3u);
  EXPECT_EQ(domain.Domain(), "10.0.0.2");
  // One whose driver reports no address keeps the domain.
  env.calls.clear();
  domain.SetProxyServer(1, 4, 4, "Silent");
  EXPECT_EQ(env.calls, (Strings{"disable", "enable"}));
  EXPECT_EQ(domain.Domain(), "10.0.0.2");
  auto reply = domain.ProxyServer();
  EXPECT_EQ(reply->OuterXml(),
            "<proxyServer><proxyType>1</proxyType><deviceId>4</deviceId><proxyId>4</proxyId>"
            "<deviceName>Silent</deviceName></proxyServer>");
}

}  // namespace
}  // namespace qv_videointercom
