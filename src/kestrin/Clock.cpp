/*
 * Implements the host clock: in real mode Now and the wall time read the system, and in manual
 * mode they return values kept under the mutex, which only SetManual, Advance and SetWallNow move.
 * Each of these notifies the one condition variable on which sleepers and WaitForSleepers wait.
 */
#include "kestrin/Clock.h"

#include <time.h>

namespace qv {
namespace {

// Straight from the C library, built with 64-bit time: the C++ library's
// system_clock comes from a 32-bit-time build on Debian's i386.
std::int64_t RealWallMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Seconds and nanoseconds to microseconds: 5 s and 2,500,000 ns give 5,002,500.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

Clock::TimePoint Clock::RealNow() {
  return std::chrono::steady_clock::now();
}

Clock::TimePoint Clock::Now() const {
  // manual_ is atomic, so the real path reads it without locking.
  if (!manual_) return RealNow();
  std::lock_guard<std::mutex> lock(mutex_);
  return manual_now_;
}

std::time_t Clock::WallNow() const {
  // Truncates: 1,999,999 microseconds give 1 second.
  return static_cast<std::time_t>(WallNowMicros() / 1000000);
}

std::int64_t Clock::WallNowMicros() const {
  if (!manual_) return RealWallMicros();
  std::lock_guard<std::mutex> lock(mutex_);
  return manual_wall_us_;
}

void Clock::SetWallNow(std::int64_t micros) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (manual_) manual_wall_us_ = micros;
}

void Clock::SetManual(bool manual) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the switch into manual copies the real instants, so asking for manual twice does not
  // reset the frozen time.
  if (manual && !manual_) {
    manual_now_ = std::chrono::steady_clock::now();
    manual_wall_us_ = RealWallMicros();
  }
  manual_ = manual;
  // Sleepers recheck the mode on waking and change how they wait.
  cv_.notify_all();
}

void Clock::Advance(Duration by) {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!manual_) return;
    manual_now_ += by;
    manual_wall_us_ += std::chrono::duration_cast<std::chrono::microseconds>(by).count();
    listener = advance_listener_;
  }
  cv_.notify_all();
  // The listener was copied under the lock and runs after its release, so it may call back into
  // the clock without deadlocking on the non-recursive mutex.
  if (listener) listener();
}

void Clock::SetAdvanceListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  advance_listener_ = std::move(listener);
}

bool Clock::SleepUntil(TimePoint deadline, const std::atomic<bool>& interrupted) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted and announced for WaitForSleepers.
  ++sleepers_;
  cv_.notify_all();
  bool reached = false;
  while (!interrupted) {
    if (manual_) {
      if (manual_now_ >= deadline) {
        reached = true;
        break;
      }
      // No timeout here: only a notify, such as from Advance or Wake, moves it on.
      cv_.wait(lock);
    } else {
      if (std::chrono::steady_clock::now() >= deadline) {
        reached = true;
        break;
      }
      cv_.wait_until(lock, deadline);
    }
  }
  --sleepers_;
  cv_.notify_all();
  return reached;
}

bool Clock::SleepFor(Duration duration, const std::atomic<bool>& interrupted) {
  return SleepUntil(Now() + duration, interrupted);
}

void Clock::Wake() {
  // Taking the lock orders the waker's flag store before the sleeper's check.
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

int Clock::Sleepers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

bool Clock::WaitForSleepers(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

}  // namespace qv
