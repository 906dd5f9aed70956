// Time past 19 January 2038: the host clock, timers and the time they
// report hold on 32-bit controllers too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin/Kestrin.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/WorkQueue.h"

namespace {

// Records the time that each timer expiry reports, so the test can compare the times instead of
// just counting calls.
class WhenDriver : public qv::QVBaseDriver {
 public:
  explicit WhenDriver(qv::IInstanceManager& instances) : QVBaseDriver(instances, 0) {}
  void OnTimerExpired(qv::ID::Timer, std::time_t when) override { seen.push_back(when); }
  std::vector<std::time_t> seen;
};

TEST(Time, HostClockAndTimersPast2038) {
  constexpr std::int64_t k2040 = 2208988800;  // 2040-01-01T00:00:00Z, past INT32_MAX
  qv::Kestrin host;
  qv::Clock& clock = host.GetClock();
  clock.SetManual(true);
  // SetWallNow takes microseconds. The extra 250000 µs is dropped by WallNow, which reports whole
  // seconds, but WallNowMicros keeps it.
  clock.SetWallNow(k2040 * 1000000 + 250000);
  EXPECT_EQ(clock.WallNow(), k2040);
  EXPECT_EQ(clock.WallNowMicros(), k2040 * 1000000 + 250000);

  auto driver = std::make_shared<WhenDriver>(host.GetInstanceManager());
  qv::DeviceInfo info;
  info.id = 1;
  host.AddDevice(info, driver);
  qv::XmlNode::Ptr config;
  driver->Initialize(1, config, nullptr);
  const auto poll = [&] {
    host.GetIoService(1).restart();
    host.GetIoService(1).poll();
  };

  // After the first 24 h advance, both timers fire at k2040+86400: the 90 s one-shot reports the
  // poll time, not k2040+90. Only the repeating timer fires on days two and three, which gives the
  // four expected entries.
  qv::ID::Timer daily = driver->AddTimer(24, qv::kHours, true);
  driver->AddTimer(90, qv::kSeconds, false);
  for (int day = 0; day < 3; ++day) {
    clock.Advance(std::chrono::hours(24));
    poll();
  }
  EXPECT_EQ(driver->seen,
            (std::vector<std::time_t>{k2040 + 86400, k2040 + 86400, k2040 + 2 * 86400, k2040 + 3 * 86400}));
  // 24 h is 86400000 ms.
  EXPECT_EQ(host.TimerIntervalMs(daily), 24u * 3600 * 1000);

  // A year on, then to the end of the century: nothing wraps.
  clock.Advance(std::chrono::hours(24 * 365));
  // The three days advanced above plus 365 give 368 days.
  EXPECT_EQ(clock.WallNow(), k2040 + 368 * 86400);
  clock.SetWallNow(std::int64_t{4102444799} * 1000000);  // 2099-12-31T23:59:59Z
  clock.Advance(std::chrono::seconds(1));
  // One second past 4102444799 rolls over into the year 2100, which gmtime_r confirms below.
  EXPECT_EQ(clock.WallNow(), std::time_t{4102444800});
  std::tm utc{};
  const std::time_t now = clock.WallNow();
  ASSERT_NE(gmtime_r(&now, &utc), nullptr);
  EXPECT_EQ(utc.tm_year + 1900, 2100);
}

}  // namespace
