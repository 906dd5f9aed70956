#include "fsconfig/user_keeper.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/Golden.h"
#include "support/Home.h"
#include "support/LogCapture.h"

namespace fsconfig_test {
namespace {

using qv_videointercom::testing::LogCapture;

// A panel 1234 at the proxy 192.168.1.20, and a mobile user.
class UserKeeperTest : public ::testing::Test {
 protected:
  UserKeeperTest() {
    home.AddPanel(21, "1234", "Hall`Panel");
    mobile = home.AddMobile("Ann", "ann@example.com");
  }
  std::string Answer(const std::string& aor) { return user_keeper(home.Sources()).grab_all(aor); }

  Home home;
  SharedExSipDevice mobile;
};

TEST_F(UserKeeperTest, GoldenUsers) {
  ExpectGolden(Answer("1234@192.168.1.20"), "user_panel.xml");
  ExpectGolden(Answer("ann.example.com@192.168.1.20"), "user_mobile.xml");
}

// The same user at another address is looked up again at the proxy's;
// anything but exactly one "@" is not.
TEST_F(UserKeeperTest, LookupAndRetryAtTheProxyAddress) {
  const std::string panel = Answer("1234@192.168.1.20");
  ASSERT_NE(panel, kNotFound);
  struct Case {
    const char* aor;
    bool found;
  };
  for (const Case& c :
       {Case{"1234@10.0.0.5", true}, Case{"1234@192.168.1.2", true}, Case{"1234@10.0.0.5@x", false},
        Case{"1234", false}, Case{"", false}, Case{"4321@192.168.1.20", false}}) {
    EXPECT_EQ(Answer(c.aor), c.found ? panel : kNotFound) << c.aor;
  }
}

TEST_F(UserKeeperTest, StrictSecurityChangesOnlyTheDialString) {
  const std::string relaxed = Answer("1234@192.168.1.20");
  home.strict = true;
  const std::string strict = Answer("1234@192.168.1.20");
  const std::string relaxedDial =
      "{^^:sip_invite_domain=${dialed_domain}:presence_id=${dialed_user}@${dialed_domain}}"
      "${sofia_contact(*/${dialed_user}@${dialed_domain})}";
  const std::string strictDial =
      "{^^:sip_invite_domain=${dialed_domain}:rtp_secure_media=${regex(${sofia_contact(${dialed_user}@${"
      "dialed_"
      "domain})}|transport=tls)}:presence_id=${dialed_user}@${dialed_domain}}${sofia_contact(*/"
      "${dialed_user}@${"
      "dialed_domain})}";
  ASSERT_NE(relaxed.find(relaxedDial), std::string::npos);
  std::string expected = relaxed;
  expected.replace(expected.find(relaxedDial), relaxedDial.size(), strictDial);
  EXPECT_EQ(strict, expected);
}

// Such users would be logins anyone could use: not found, one warning, and
// no secret in any log line.
TEST_F(UserKeeperTest, RefusesUsersWithoutSecretOrSource) {
  home.AddPanel(22, "5678", "Kitchen", false, "");
  auto gone = home.AddMobile("Bob", "bob@example.com");
  home.exdevices.Remove(gone->Id());

  struct Case {
    const char* aor;
    const char* reason;
  };
  for (const Case& c : {Case{"5678@192.168.1.20", "it has no SIP secret"},
                        Case{"bob.example.com@192.168.1.20", "its external device is gone"}}) {
    SCOPED_TRACE(c.aor);
    LogCapture log;
    EXPECT_EQ(Answer(c.aor), kNotFound);
    ASSERT_EQ(log.Warnings().size(), 1u);
    EXPECT_NE(log.Warnings()[0].find(c.reason), std::string::npos) << log.Warnings()[0];
  }
}

TEST_F(UserKeeperTest, NoSecretInTheLog) {
  auto device = home.devices.FindByKey("1234@192.168.1.20");
  ASSERT_TRUE(device);
  LogCapture log;
  Answer("1234@192.168.1.20");
  Answer("1234@10.0.0.5");
  Answer("nobody@10.0.0.5");
  EXPECT_FALSE(log.Contains(device->Password()));
  EXPECT_FALSE(log.Contains("secret"));
}

// The copy the configuration server answers from on its own thread answers,
// and logs, as the keeper did when it was made.
TEST_F(UserKeeperTest, TheCopyAnswersAsTheKeeper) {
  home.AddPanel(22, "5678", "Kitchen", false, "");
  home.AddPanel(23, "1234", "Second of its key", false, "other");
  auto gone = home.AddMobile("Bob", "bob@example.com");
  home.exdevices.Remove(gone->Id());
  for (const bool strict : {false, true}) {
    home.strict = strict;
    const UserCopy copy(home.Sources());
    EXPECT_FALSE(copy.out_of_date());
    for (const char* aor :
         {"1234@192.168.1.20", "1234@10.0.0.5", "ann.example.com@192.168.1.20", "5678@192.168.1.20",
          "bob.example.com@10.0.0.5", "4321@192.168.1.20", "1234", "", "1234@10.0.0.5@x", "@192.168.1.20"}) {
      SCOPED_TRACE(std::string(aor) + (strict ? " strict" : ""));
      std::string expected;
      std::vector<std::string> warnings;
      {
        LogCapture log;
        expected = Answer(aor);
        warnings = log.Warnings();
      }
      LogCapture log;
      EXPECT_EQ(copy.grab_all(aor), expected);
      EXPECT_EQ(log.Warnings(), warnings);
    }
  }
}

// Whatever changes what an answer reads puts the copy out of date; what no
// answer reads leaves it be.
TEST(UserCopyTest, ChangesPutTheCopyOutOfDate) {
  struct World {
    Home home;
    Panel& panel = home.AddPanel(22, "5678", "Kitchen");
    SharedExSipDevice mobile = home.AddMobile("Ann", "ann@example.com");
    SipDevice& kitchen = *home.devices.FindById(22);
    ExternalSipDevice Edited(const std::string& password) const {
      ExternalSipDevice device = *mobile;
      ExternalDeviceFields fields = device.Fields();
      fields.password = password;
      device.SetFields(fields);
      return device;
    }
  };
  struct Case {
    const char* change;
    std::function<void(World&)> make;
    bool outOfDate;
  };
  const Case cases[] = {
      {"a device added", [](World& w) { w.home.AddPanel(30, "3000", "Study"); }, true},
      {"a device removed", [](World& w) { w.home.devices.Remove(22); }, true},
      {"the devices cleared", [](World& w) { w.home.devices.Clear(); }, true},
      {"the devices reordered", [](World& w) { w.home.devices.Reorder(qv::CreateXmlNode("devices")); }, true},
      {"a new secret",
       [](World& w) {
         w.panel.secret = "new";
         w.kitchen.RecomputePassword();
       },
       true},
      {"a new user name",
       [](World& w) {
         w.panel.user = "5679";
         w.kitchen.UserDocument();
       },
       true},
      {"a new domain", [](World& w) { w.home.devices.UpdateSipInfo("10.0.0.9", "realm"); }, true},
      {"a mobile user's new password", [](World& w) { w.home.exdevices.Edit(w.Edited("n3w")); }, true},
      {"a mobile user's device removed", [](World& w) { w.home.exdevices.Remove(w.mobile->Id()); }, true},
      {"the device document read", [](World& w) { w.kitchen.UserDocument(); }, false},
      {"the same secret again", [](World& w) { w.kitchen.RecomputePassword(); }, false},
      {"a new realm", [](World& w) { w.kitchen.SetRealm("elsewhere"); }, false},
      {"a mobile user's state", [](World& w) { w.mobile->SetCurrentState(3); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    World world;
    const UserCopy copy(world.home.Sources());
    c.make(world);
    EXPECT_EQ(copy.out_of_date(), c.outOfDate);
  }
}

// A field longer than the copy holds (a user name of 70,000 bytes) leaves
// a copy that is never used: the keeper answers on the queue.
TEST_F(UserKeeperTest, ACopyThatCannotHoldAFieldIsNeverUsed) {
  home.AddPanel(22, std::string(70000, 'u'), "Long");
  EXPECT_TRUE(UserCopy(home.Sources()).out_of_date());
}

}  // namespace
}  // namespace fsconfig_test
