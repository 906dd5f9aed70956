#pragma once
// The host's one clock. Real time in production; tests switch it to manual
// time and advance it by hand, which wakes sleepers and fires timers without
// anyone sleeping for real.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

#include "kestrin/Api.h"

namespace qv {

// 32-bit builds define _TIME_BITS=64: the controller runs past 2038.
static_assert(sizeof(std::time_t) == 8, "time_t must be 64-bit");

class QV_API Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  TimePoint Now() const;
  // Monotonic real time whatever the mode: for waits on sockets and the
  // kernel, which manual time cannot move.
  static TimePoint RealNow();
  // Wall-clock time since the epoch, moving with Now(); 64-bit everywhere.
  std::time_t WallNow() const;
  std::int64_t WallNowMicros() const;

  bool IsManual() const { return manual_; }
  // Switching to manual time freezes the clock at the current instant.
  void SetManual(bool manual);
  // Manual time only: moves the clock forward, wakes every sleeper and tells
  // the listener (the timer service).
  void Advance(Duration by);
  // Manual time only: sets the wall clock (Now() is left alone).
  void SetWallNow(std::int64_t micros);
  void SetAdvanceListener(std::function<void()> listener);

  // Sleeps until Now() reaches |deadline| or |interrupted| becomes true
  // (whoever sets it calls Wake()). Returns true when the time came.
  bool SleepUntil(TimePoint deadline, const std::atomic<bool>& interrupted);
  bool SleepFor(Duration duration, const std::atomic<bool>& interrupted);
  void Wake();

  // Tests: how many threads are asleep on this clock, and a bounded wait for
  // that number to be reached (real time).
  int Sleepers() const;
  bool WaitForSleepers(int count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::atomic<bool> manual_{false};
  TimePoint manual_now_{};
  std::int64_t manual_wall_us_ = 0;
  int sleepers_ = 0;
  std::function<void()> advance_listener_;
};

}  // namespace qv
