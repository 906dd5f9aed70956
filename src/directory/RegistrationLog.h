#pragma once
// When each endpoint last registered with FreeSWITCH since the agent
// started, by address of record (user@domain). Not saved: a person asking
// "has it registered since the start?" wants this run's answer. Bounded,
// whatever FreeSWITCH reports; the oldest entry makes room. Work queue only.

#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace qv_videointercom {

class RegistrationLog {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  void Note(const std::string& aor, std::time_t when);
  std::optional<std::time_t> LastRegistered(const std::string& aor) const;
  std::size_t size() const { return last_.size(); }

 private:
  std::map<std::string, std::time_t> last_;
};

}  // namespace qv_videointercom
