#include "fsconfig/user_keeper.h"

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

}  // namespace
}  // namespace fsconfig_test
