#include "cloud/ResponseLatch.h"

#include <chrono>

namespace qv_videointercom {

void ResponseLatch::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = kPending;
}

void ResponseLatch::Set(int result) {
  // Notified under the lock: the waiter may destroy the latch as soon as it
  // sees the result.
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = result;
  changed_.notify_all();
}

void ResponseLatch::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

int ResponseLatch::Wait(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The stop flag is raised without this mutex: look again now and then.
  while (state_ == kPending) {
    if (stop) return kFailure;
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return state_;
}

}  // namespace qv_videointercom
