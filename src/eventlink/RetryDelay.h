#pragma once
// A retry delay that stays at one value for a few tries, then grows by a
// step, up to a cap. The event socket link and the STUN retry share it.

#include <algorithm>

namespace qv_videointercom {

class RetryDelay {
 public:
  RetryDelay(unsigned initial, unsigned increment, unsigned maximum, unsigned triesPerStep)
      : initial_(initial),
        current_(initial),
        increment_(increment),
        maximum_(maximum),
        tries_per_step_(triesPerStep) {}

  // Seconds to wait now.
  unsigned Wait() const { return std::min(maximum_, current_); }

  // One more failure at the current value. Once past the cap the value
  // stays, so it never wraps around.
  void Grow() {
    if (current_ > maximum_) return;
    if (failures_ >= tries_per_step_) {
      current_ += increment_;
      failures_ = 0;
    } else {
      ++failures_;
    }
  }

  void Reset() {
    current_ = initial_;
    failures_ = 0;
  }

 private:
  unsigned initial_;
  unsigned current_;
  unsigned increment_;
  unsigned maximum_;
  unsigned tries_per_step_;
  unsigned failures_ = 0;
};

}  // namespace qv_videointercom
