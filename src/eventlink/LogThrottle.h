#pragma once
// Lets a log line that may repeat per event or per retry through at most
// once a period of the host clock, and counts what it held back, so that a
// fault that lasts cannot fill the log of a process that runs for months.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "kestrin/Kestrin.h"

namespace qv_videointercom {

class LogThrottle {
 public:
  explicit LogThrottle(std::chrono::seconds period = std::chrono::minutes(1)) : period_(period) {}

  // True when the line may be written now; |held_back| then gets how many
  // were held back since the last one written. Without a host every line
  // goes through.
  bool Allow(std::size_t* heldBack = nullptr) {
    qv::Kestrin* host = qv::Kestrin::Instance();
    const auto now = host ? host->GetClock().Now() : qv::Clock::TimePoint();
    std::lock_guard<std::mutex> lock(mutex_);
    if (host && last_ && now - *last_ < period_) {
      ++held_back_;
      return false;
    }
    last_ = now;
    if (heldBack) *heldBack = held_back_;
    held_back_ = 0;
    return true;
  }

 private:
  std::mutex mutex_;
  std::chrono::seconds period_;
  std::optional<qv::Clock::TimePoint> last_;
  std::size_t held_back_ = 0;
};

// " (N more like it held back)" when N is not 0.
inline std::string HeldBack(std::size_t count) {
  return count == 0 ? std::string() : " (" + std::to_string(count) + " more like it held back)";
}

}  // namespace qv_videointercom
