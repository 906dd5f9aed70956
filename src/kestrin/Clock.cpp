#include "kestrin/Clock.h"

namespace qv {

Clock::TimePoint Clock::Now() const {
  if (!manual_) return std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  return manual_now_;
}

std::time_t Clock::WallNow() const {
  if (!manual_) return std::time(nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  return manual_wall_;
}

void Clock::SetManual(bool manual) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (manual && !manual_) {
    manual_now_ = std::chrono::steady_clock::now();
    manual_wall_ = std::time(nullptr);
  }
  manual_ = manual;
  cv_.notify_all();
}

void Clock::Advance(Duration by) {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!manual_) return;
    manual_now_ += by;
    manual_wall_ += static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(by).count());
    listener = advance_listener_;
  }
  cv_.notify_all();
  if (listener) listener();
}

void Clock::SetAdvanceListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  advance_listener_ = std::move(listener);
}

bool Clock::SleepUntil(TimePoint deadline, const std::atomic<bool>& interrupted) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++sleepers_;
  cv_.notify_all();
  bool reached = false;
  while (!interrupted) {
    if (manual_) {
      if (manual_now_ >= deadline) {
        reached = true;
        break;
      }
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
