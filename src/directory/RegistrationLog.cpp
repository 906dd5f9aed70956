/*
 * Keeps the latest registration time for each address of record in a bounded map. When a new
 * address arrives at the cap, the entry with the oldest time is evicted.
 */
#include "directory/RegistrationLog.h"

#include <algorithm>

namespace qv_videointercom {

void RegistrationLog::Note(const std::string& aor, std::time_t when) {
  if (aor.empty()) return;
  // Only a new address triggers eviction; refreshing a known address at 4096 entries just
  // overwrites its time. Finding the oldest entry scans the whole map.
  if (last_.size() >= kMaxEntries && !last_.count(aor)) {
    auto oldest = std::min_element(last_.begin(), last_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    last_.erase(oldest);
  }
  last_[aor] = when;
}

std::optional<std::time_t> RegistrationLog::LastRegistered(const std::string& aor) const {
  auto found = last_.find(aor);
  if (found == last_.end()) return std::nullopt;
  return found->second;
}

}  // namespace qv_videointercom
