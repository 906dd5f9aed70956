/*
 * Reads numbers and booleans strictly: surrounding blanks and a single leading "+" are stripped
 * before the decimal parser sees the rest. Booleans accept four words in any case and otherwise
 * fall back to that number reading.
 */
#include "directory/TextValues.h"

#include <strings.h>

#include <cctype>
#include <string_view>

#include "kestrin/Text.h"

namespace qv_videointercom {

std::optional<std::int64_t> ParseWholeNumber(const std::string& text) {
  // Spaces around and a "+" are what strtoll took.
  std::string_view number(text);
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!number.empty() && space(number.front())) number.remove_prefix(1);
  while (!number.empty() && space(number.back())) number.remove_suffix(1);
  // The "+" is only dropped when no "-" follows, so "+-5" is not turned into "-5".
  if (number.size() > 1 && number[0] == '+' && number[1] != '-') number.remove_prefix(1);
  return qv::ParseDecimal<std::int64_t>(number);
}

std::optional<bool> ParseWholeBool(const std::string& text) {
  for (const char* yes : {"true", "yes"}) {
    if (strcasecmp(text.c_str(), yes) == 0) return true;
  }
  for (const char* no : {"false", "no"}) {
    if (strcasecmp(text.c_str(), no) == 0) return false;
  }
  // Any non-zero number is true, so " 2 " reads as true and "0" as false.
  if (auto number = ParseWholeNumber(text)) return *number != 0;
  return std::nullopt;
}

}  // namespace qv_videointercom
