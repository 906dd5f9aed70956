// FreeSWITCH starts from what the agent serves: its SIP profiles, and the
// panels' registrations against the agent's directory.

#include <sstream>

#include "HomeFixture.h"

namespace freeswitch_test {
namespace {

// The line of "sofia status" for |profile| on |port|, empty when absent.
std::string ProfileLine(const std::string& status, const std::string& profile, const std::string& uri) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" " + profile + "\tprofile") != std::string::npos && line.find(uri) != std::string::npos) {
      return line;
    }
  }
  return {};
}

using BootTest = HomeFixture;

TEST_F(BootTest, ProfilesComeFromTheAgentsSofiaConf) {
  StartHome();
  ASSERT_EQ(Ctl({"SET_COMMSERVER_MODE", "mode=Server"}).status, 0);
  StartFreeswitch();

  // Internal and commserver on the controller's address, external on the
  // address STUN found for it.
  const struct {
    const char* profile;
    std::string uri;
  } expected[] = {
      {"internal", "@" + Switch() + ":5060"},
      {"external", ":5080"},
      {"commserver", "@" + Switch() + ":5082"},
  };
  std::string status;
  EXPECT_TRUE(Eventually([&] {
    status = freeswitch_->Api("sofia status");
    for (const auto& profile : expected) {
      if (ProfileLine(status, profile.profile, profile.uri).find("RUNNING") == std::string::npos)
        return false;
    }
    return true;
  })) << status;
  EXPECT_GT(stun_->Answered(), 0) << "the external profile asks the agent's STUN relay";
  // FreeSWITCH took the agent's sofia.conf, not a file of its own.
  EXPECT_NE(freeswitch_->Log().find("XML Fetch Function [http://127.0.0.1:" + std::to_string(httpPort_)),
            std::string::npos);
}

TEST_F(BootTest, PanelsRegisterWithDigestAndOthersAreRefused) {
  StartHome();
  StartFreeswitch();
  ASSERT_TRUE(Eventually([this] { return SofiaShows("RUNNING"); }));

  const struct {
    const char* user;
    const char* secret;
    const char* answer;
  } cases[] = {
      {"1001", "kitchen-s1", "SIP/2.0 200 OK"},
      {"1002", "wrong", "SIP/2.0 403 Forbidden"},
      {"stranger", "kitchen-s1", "SIP/2.0 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    Sipp& registration = AddSipp(
        std::string("register-") + c.user, "register.xml", Endpoints(), NextPort(),
        {Switch() + ":5060", "-s", c.user, "-au", c.user, "-ap", c.secret, "-key", "contact_port", "9"});
    EXPECT_EQ(registration.Wait(), 0);
    const auto received = registration.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), c.answer);
  }

  // What the home sees: the one panel that registered.
  EXPECT_TRUE(Eventually([this] {
    const Json::Value endpoints = Status()["endpoints"];
    bool kitchen = false, others = false;
    for (const auto& endpoint : endpoints) {
      const bool registered = endpoint["registered"].asBool();
      if (endpoint["aor"].asString() == "1001@" + Switch()) {
        kitchen = registered;
      } else {
        others = others || registered;
      }
    }
    return kitchen && !others;
  })) << Status();
}

// On attach the agent learns the registrations FreeSWITCH already holds:
// a new intercomd shows the panel registered without a new registration.
TEST_F(BootTest, RegistrationsMadeBeforeTheAgentAttachedShow) {
  StartHome();
  StartFreeswitch();
  ASSERT_TRUE(Eventually([this] { return SofiaShows("RUNNING"); }));
  AddPanel("1001", "kitchen-s1", "");
  // A new intercomd meets a FreeSWITCH that holds the registration.
  ASSERT_EQ(Stop(), 0);
  StartHome();
  ASSERT_TRUE(Eventually([this] { return Attached(); }));
  EXPECT_TRUE(Eventually(
      [this] {
        // A copy: a range over a temporary's member would outlive it.
        const Json::Value endpoints = Status()["endpoints"];
        for (const auto& endpoint : endpoints) {
          if (endpoint["aor"].asString() == "1001@" + Switch()) return endpoint["registered"].asBool();
        }
        return false;
      },
      std::chrono::seconds(20)))
      << Status();
}

}  // namespace
}  // namespace freeswitch_test
