// Every name of the agent's command table reaches its handler through the
// daemon and its control tool.

#include <iterator>
#include <utility>

#include "support/CommandTable.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

using testing_support::kCommandTable;

const char kPanel[] =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>";

TEST_F(IntercomdFixture, EveryNameOfTheCommandTableIsKnown) {
  ASSERT_EQ(std::size(kCommandTable), 66u);
  Start(World(kPanel));
  for (const auto& [name, isUi] : kCommandTable) {
    auto result = Ctl({name});
    EXPECT_EQ(result.err.find("unknown command"), std::string::npos) << name << ": " << result.err;
    if (isUi) {
      // "fail" for what the request lacks or this version does not offer.
      EXPECT_TRUE(result.status == 0 || result.status == 1) << name << ": " << result.err;
    } else {
      EXPECT_EQ(result.status, 0) << name << ": " << result.err;
      EXPECT_EQ(result.out, "") << name;
    }
  }
  EXPECT_EQ(Stop(), 0) << Log();
}

}  // namespace
