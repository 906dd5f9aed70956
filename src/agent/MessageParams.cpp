/*
 * Parses message parameters and saved texts as whole values: a number must be base 10 with nothing
 * after it but whitespace, and a boolean is true, yes, false or no in any case, or a number where
 * nonzero means true. The Param helpers return empty when the parameter is absent or does not
 * parse, and IntParam also when the number lies outside int range.
 */
#include "agent/MessageParams.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qv_videointercom {

// Traces: " 42 " gives 42, since strtoll skips the leading space and the loop skips the trailing
// one; "42x" and "" give nothing. errno is cleared first so that a stale ERANGE cannot reject a
// valid number.
std::optional<std::int64_t> ParseWholeNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return std::nullopt;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  // An embedded NUL would hide the rest of the text from strtoll.
  if (*end != '\0' || static_cast<std::size_t>(end - begin) != text.size()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<bool> ParseWholeBool(const std::string& text) {
  for (const char* yes : {"true", "yes"}) {
    if (strcasecmp(text.c_str(), yes) == 0) return true;
  }
  for (const char* no : {"false", "no"}) {
    if (strcasecmp(text.c_str(), no) == 0) return false;
  }
  // After the words, a number decides: "2" is true, "0" is false, and "maybe" gives nothing.
  if (auto number = ParseWholeNumber(text)) return *number != 0;
  return std::nullopt;
}

std::optional<std::int64_t> NumberParam(const qv::ICmdMessage& message, const std::string& name) {
  if (!message.ParamExists(name)) return std::nullopt;
  return ParseWholeNumber(message.GetParamString(name));
}

std::optional<int> IntParam(const qv::ICmdMessage& message, const std::string& name) {
  auto number = NumberParam(message, name);
  if (!number || *number < INT_MIN || *number > INT_MAX) return std::nullopt;
  return static_cast<int>(*number);
}

std::optional<bool> BoolParam(const qv::ICmdMessage& message, const std::string& name) {
  if (!message.ParamExists(name)) return std::nullopt;
  return ParseWholeBool(message.GetParamString(name));
}

}  // namespace qv_videointercom
