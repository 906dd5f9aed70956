/*
 * Typed reads of command message parameters: a missing parameter and text that does not parse both
 * come back as nullopt.
 */
#include "feature/MessageParams.h"

#include <climits>

namespace qv_videointercom {

std::optional<std::int64_t> NumberParam(const qv::ICmdMessage& message, const std::string& name) {
  if (!message.ParamExists(name)) return std::nullopt;
  return ParseWholeNumber(message.GetParamString(name));
}

std::optional<int> IntParam(const qv::ICmdMessage& message, const std::string& name) {
  auto number = NumberParam(message, name);
  // 3000000000 parses as a 64-bit number but exceeds INT_MAX, so it reads as absent instead of
  // wrapping.
  if (!number || *number < INT_MIN || *number > INT_MAX) return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<bool> BoolParam(const qv::ICmdMessage& message, const std::string& name) {
  if (!message.ParamExists(name)) return std::nullopt;
  return ParseWholeBool(message.GetParamString(name));
}

}  // namespace qv_videointercom
