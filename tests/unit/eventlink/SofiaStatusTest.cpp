// FreeSWITCH's "sofia xmlstatus" answers, as the real one gives them and as
// a hostile one could.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventlink/SofiaStatus.h"

namespace eventlink_test {
namespace {

using qv_videointercom::ProfileUrl;
using qv_videointercom::RegisteredAors;
using Strings = std::vector<std::string>;

std::string Registration(const std::string& user) {
  // Builds one registration entry. The user is spliced in unescaped, so each test value reaches
  // RegisteredAors exactly as written.
  return "    <registration>\n        <call-id>1-29182@127.0.4.1</call-id>\n        <user>" + user +
         "</user>\n        <contact>&quot;&quot; &lt;sip:1001@127.0.4.1:10020&gt;</contact>\n"
         "        <network-ip>127.0.4.1</network-ip>\n    </registration>\n";
}

std::string Registrations(const std::string& entries) {
  // Wraps the entries in the profile and registrations elements, under the ISO-8859-1 XML
  // declaration a real answer carries.
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<profile>\n  <registrations>\n" + entries +
         "  </registrations>\n</profile>\n";
}

// Valid users come back in document order. An empty list, a non-XML answer and a truncated
// document all give nothing rather than a partial result. Users with no @, no local part, a space
// or escaped markup are dropped, and the valid user after them is kept.
TEST(SofiaStatus, RegistrationsAreTheUsersThatLookLikeAddressesOfRecord) {
  const struct {
    std::string answer;
    Strings aors;
  } cases[] = {
      {Registrations(Registration("1001@127.0.3.1") + Registration("door@127.0.3.1")),
       {"1001@127.0.3.1", "door@127.0.3.1"}},
      {Registrations(""), {}},
      {"Invalid Profile!\n", {}},
      {"<profile><registrations><registration><user>1001@127.0.3.1", {}},  // cut short
      {Registrations(Registration("1001") + Registration("@127.0.3.1") + Registration("a b@h") +
                     Registration("x@h&lt;script&gt;") + Registration("1002@127.0.3.1")),
       {"1002@127.0.3.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(RegisteredAors(c.answer), c.aors);
  }
  std::string many;
  // Offers ten entries more than kMaxRegistrations. The result is capped at exactly
  // kMaxRegistrations.
  for (size_t i = 0; i < qv_videointercom::kMaxRegistrations + 10; ++i)
    many += Registration("u" + std::to_string(i) + "@h");
  EXPECT_EQ(RegisteredAors(Registrations(many)).size(), qv_videointercom::kMaxRegistrations);
}

// ProfileUrl returns the url inside profile-info. An error answer, a non-sip scheme and a missing
// url each give nullopt.
TEST(SofiaStatus, AProfilesUrlOnlyWhenItRuns) {
  EXPECT_EQ(ProfileUrl("<?xml version=\"1.0\"?>\n<profile><profile-info><name>commserver</name>"
                       "<url>sip:mod_sofia@192.0.2.2:5082</url></profile-info></profile>"),
            "sip:mod_sofia@192.0.2.2:5082");
  EXPECT_EQ(ProfileUrl("Invalid Profile!\n"), std::nullopt);
  EXPECT_EQ(ProfileUrl("<profile><profile-info><url>javascript:x</url></profile-info></profile>"),
            std::nullopt);
  EXPECT_EQ(ProfileUrl("<profile><profile-info/></profile>"), std::nullopt);
}

}  // namespace
}  // namespace eventlink_test
