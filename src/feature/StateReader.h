#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrin/XmlNode.h"

namespace qv_videointercom {

// Reads the scalar children of a saved state. An absent child reads as 0,
// false or the empty text; a present one that does not read as its type
// leaves the target alone and is reported once with the unknown children.
class StateReader {
 public:
  explicit StateReader(const qv::XmlNode& state) : state_(state) {}

  void Int(const char* name, int& target) { Number(name, target, INT_MIN, INT_MAX); }
  void UInt(const char* name, std::uint32_t& target) { Number(name, target, 0, UINT32_MAX); }
  void Bool(const char* name, bool& target);
  void Text(const char* name, std::string& target) {
    Known(name);
    target = state_.GetChildData(name);
  }
  // A child that holds elements rather than a value.
  bool Section(const char* name) { return Known(name); }

  // One line for everything that was not taken.
  void LogRejected();

 private:
  bool Known(const std::string& name) {
    known_.insert(name);
    return state_.ChildExists(name);
  }
  template <typename T>
  void Number(const char* name, T& target, std::int64_t low, std::int64_t high) {
    if (const auto value = Whole(name, low, high)) target = static_cast<T>(*value);
  }
  // 0 when |name| is absent, nothing when it does not read as a number in range.
  std::optional<std::int64_t> Whole(const char* name, std::int64_t low, std::int64_t high);

  const qv::XmlNode& state_;
  std::set<std::string> known_{"version"};
  std::vector<std::string> rejected_;
};

}  // namespace qv_videointercom
