#pragma once
// Hands the outcome of one REST call from the thread that runs its handler
// to the thread that waits for it.

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qv_videointercom {

class ResponseLatch {
 public:
  // kFollow: ask again where the answer sent the question (a proxy).
  enum Result : int { kSuccess = 0, kRetry = 1, kFailure = 2, kPending = 3, kFollow = 4 };

  void Reset();
  void Set(int result);
  // Blocks until a result is set; a raised |stop| gives kFailure.
  int Wait(const std::atomic<bool>& stop);
  // Wakes waiters so that they look at their stop flag.
  void Wake();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int state_ = kPending;
};

}  // namespace qv_videointercom
