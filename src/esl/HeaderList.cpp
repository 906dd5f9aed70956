/*
 * Compares header names case-insensitively and finds the first header of a given name in a
 * HeaderList.
 */
#include "esl/HeaderList.h"

namespace esl {
namespace {

// ASCII only: bytes above 0x7F are compared exactly, with no locale.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool HeaderNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// With duplicates, the earliest header wins.
const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (HeaderNameEquals(header.first, name)) return &header.second;
  }
  return nullptr;
}

}  // namespace esl
