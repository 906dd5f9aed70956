#include "directory/RegistrationLog.h"

#include <gtest/gtest.h>

namespace qv_videointercom {
namespace {

TEST(RegistrationLog, KeepsTheLatestTimePerAddressWithinItsBound) {
  RegistrationLog log;
  EXPECT_FALSE(log.LastRegistered("1001@10.0.0.5"));
  log.Note("1001@10.0.0.5", 100);
  log.Note("1001@10.0.0.5", 160);
  log.Note("", 170);  // an event without an address is no endpoint's
  EXPECT_EQ(log.LastRegistered("1001@10.0.0.5"), 160);
  EXPECT_EQ(log.size(), 1u);

  // A switch reporting endless strangers cannot grow it: the oldest go.
  for (std::size_t i = 0; i < RegistrationLog::kMaxEntries + 10; ++i)
    log.Note("stranger" + std::to_string(i) + "@10.0.0.9", static_cast<std::time_t>(1000 + i));
  EXPECT_EQ(log.size(), RegistrationLog::kMaxEntries);
  EXPECT_FALSE(log.LastRegistered("1001@10.0.0.5"));
  EXPECT_FALSE(log.LastRegistered("stranger0@10.0.0.9"));
  EXPECT_TRUE(log.LastRegistered("stranger4105@10.0.0.9"));
}

}  // namespace
}  // namespace qv_videointercom
