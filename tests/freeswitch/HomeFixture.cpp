/*
 * Implements the fixture declared in HomeFixture.h. SetUp leases this test's loopback addresses
 * and starts a STUN responder on the switch's address, or skips the test when no unpacked
 * FreeSWITCH exists. StartHome must run before StartFreeswitch, because the latter asks the
 * running intercomd (through Ctl) to write FreeSWITCH's autoload configs and then waits until the
 * agent's event link attaches. The fixture owns the sipp endpoints in sipps_, and on failure
 * TearDown prints both logs' tails and each sipp's diagnosis.
 */
#include "HomeFixture.h"

#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

namespace freeswitch_test {
namespace {

// intercomd's default event-socket password, which the worlds keep.
constexpr const char* kEslPassword = "TideRun";

}  // namespace

std::string Setting(const std::string& name, const std::string& value) {
  return "<setting name=\"" + name + "\">" + value + "</setting>";
}

// Checks |done| before the deadline, so a condition met at the last moment still counts; polls
// every 100 ms.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

void HomeFixture::SetUp() {
  IntercomdFixture::SetUp();
  std::string why;
  root_ = UnpackedFreeswitch(&why);
  // After GTEST_SKIP, SetUp returns with lease_ and stun_ null, so subclasses must check IsSkipped
  // before using the addresses.
  if (root_.empty()) GTEST_SKIP() << why << ": the real-FreeSWITCH suite is skipped";
  ASSERT_EQ(::access("/usr/bin/sipp", X_OK), 0)
      << "sipp is missing: scripts/setup test installs it (sip-tester)";
  lease_ = std::make_unique<LoopbackLease>();
  stun_ = std::make_unique<StunResponder>(Switch());
}

void HomeFixture::TearDown() {
  // Switch(), Endpoints() and Peers() dereference lease_, which is null when SetUp skipped or
  // failed before creating it.
  if (HasFailure() && lease_) {
    std::ostringstream out;
    out << "=== what the home saw (addresses " << Switch() << ", " << Endpoints() << ", " << Peers() << ")\n";
    if (freeswitch_) out << "--- FreeSWITCH's log ---\n" << Tail(freeswitch_->Log(), 80) << "\n";
    out << "--- intercomd's log ---\n" << Tail(Log(), 60) << "\n";
    for (const auto& sipp : sipps_) out << sipp->Diagnosis();
    std::cout << out.str();
  }
  sipps_.clear();
  freeswitch_.reset();
}

void HomeFixture::StartHome(const std::string& devices, const std::string& settings) {
  Start(
      World(devices, Setting("stun_relay", Switch()) + Setting("freeswitch_early_media", "stock") + settings),
      {"--ip", Switch()});
}

std::string HomeFixture::CopyTree(const std::string& tree, const std::string& dir) const {
  std::filesystem::copy(root_ + "/" + tree, dir, std::filesystem::copy_options::recursive);
  return dir;
}

void HomeFixture::StartFreeswitch() {
  const std::string conf = CopyTree("conf-minimal", Path("conf"));
  // Needs a running intercomd, so StartHome must come first; the configs land in the copy's
  // autoload_configs.
  auto written = Ctl({"freeswitch-config", conf + "/autoload_configs"});
  ASSERT_EQ(written.status, 0) << written.err;
  StartFreeswitchOn(conf);
}

void HomeFixture::StartFreeswitchOn(const std::string& conf) {
  freeswitch_ = std::make_unique<Freeswitch>(root_, conf, Path("run"), Switch(), eslPort_, kEslPassword);
  LaunchFreeswitch();
}

void HomeFixture::LaunchFreeswitch() {
  freeswitch_->Start();
  // Also stops waiting when FreeSWITCH exits, so a crashing FreeSWITCH fails at once instead of
  // after the 60 s limit.
  ASSERT_TRUE(Eventually([this] { return Attached() || !freeswitch_->Running(); }))
      << "the agent never attached to FreeSWITCH";
  ASSERT_TRUE(freeswitch_->Running()) << "FreeSWITCH stopped";
}

bool HomeFixture::Attached() {
  const Json::Value status = Status();
  return status["event_link"]["attached"].asBool() && status["freeswitch"]["running"].asBool();
}

// Returns a null value when the command fails or prints invalid JSON; lookups on it then give null
// members, and asBool gives false, so Attached reads as not attached.
Json::Value HomeFixture::Status() {
  auto result = Ctl({"status", "--json"});
  Json::Value root;
  std::string errors;
  std::istringstream in(result.out);
  if (result.status != 0 || !Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) {
    return Json::Value();
  }
  return root;
}

bool HomeFixture::SofiaShows(const std::string& text) {
  return freeswitch_->Api("sofia status").find(text) != std::string::npos;
}

Sipp& HomeFixture::AddSipp(const std::string& name, const std::string& scenario, const std::string& address,
                           int port, const std::vector<std::string>& args) {
  sipps_.push_back(std::make_unique<Sipp>(dir_, name, scenario, address, port, args));
  return *sipps_.back();
}

Sipp* HomeFixture::AddPanel(const std::string& user, const std::string& secret, const std::string& answer,
                            int rtpPort) {
  // Port layout inside one 20-port block, e.g. NextPort 10020: the callee's SIP on 10020, its RTP
  // on 10028 by default, the registering sipp on 10030 with contact_port 10020, so FreeSWITCH
  // sends INVITEs to the callee.
  const int port = NextPort();
  Sipp* callee = nullptr;
  // With |answer| empty only the registration runs and nullptr is returned.
  if (!answer.empty()) {
    callee = &AddSipp(user, answer, Endpoints(), port,
                      {"-key", "rtp_port", std::to_string(rtpPort != 0 ? rtpPort : port + 8)});
  }
  Sipp& registration = AddSipp(user + "-register", "register.xml", Endpoints(), port + 10,
                               {Switch() + ":5060", "-s", user, "-au", user, "-ap", secret, "-key",
                                "contact_port", std::to_string(port)});
  // Registration completes before returning, so a call placed next finds the panel registered.
  EXPECT_EQ(registration.Wait(), 0);
  const auto received = registration.Received();
  EXPECT_TRUE(!received.empty() && received.back() == "SIP/2.0 200 OK") << user << " did not register";
  return callee;
}

Sipp& HomeFixture::AddCall(const std::string& user, const std::string& secret, const std::string& to,
                           int holdMs, int rtpPort) {
  // As in AddPanel, the default RTP port is port + 8, inside this endpoint's block.
  const int port = NextPort();
  return AddSipp(
      user + "-calls-" + to, "call.xml", Endpoints(), port,
      {Switch() + ":5060", "-s", to, "-key", "caller", user, "-au", user, "-ap", secret, "-key", "rtp_port",
       std::to_string(rtpPort != 0 ? rtpPort : port + 8), "-d", std::to_string(holdMs)});
}

}  // namespace freeswitch_test
