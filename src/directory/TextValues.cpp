#include "directory/TextValues.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qv_videointercom {

std::optional<std::int64_t> ParseWholeNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return std::nullopt;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  // An embedded NUL would hide the rest of the text from strtoll.
  if (static_cast<std::size_t>(end - begin) != text.size()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<bool> ParseWholeBool(const std::string& text) {
  for (const char* yes : {"true", "yes"}) {
    if (strcasecmp(text.c_str(), yes) == 0) return true;
  }
  for (const char* no : {"false", "no"}) {
    if (strcasecmp(text.c_str(), no) == 0) return false;
  }
  if (auto number = ParseWholeNumber(text)) return *number != 0;
  return std::nullopt;
}

}  // namespace qv_videointercom
