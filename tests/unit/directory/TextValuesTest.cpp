/*
 * Runs ParseWholeNumber over a table of texts, where each text either parses to an int64 or yields
 * nullopt. Each row is traced with its quoted text, so a failing row names itself. ParseWholeBool
 * is checked at the end on the same whole-number rules.
 */
#include "directory/TextValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using std::nullopt;

// Whole numbers as commands and saved documents give them: what strtoll
// reads, with nothing but blanks after it.
TEST(TextValues, WholeNumbers) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // The rows cover an optional sign, leading zeros, any C whitespace on either side, both int64
  // limits and one past each. They also cover the rejections: a lone or doubled sign, a space
  // inside, trailing letters, hex, a decimal point, and a NUL byte after valid digits, which must
  // fail even though the text before it is a number.
  const Case cases[] = {
      {"0", 0},
      {"17", 17},
      {"-17", -17},
      {"+17", 17},
      {"007", 7},
      {" \t17\n ", 17},
      {"\v\f\r-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", nullopt},
      {"-9223372036854775809", nullopt},
      {"", nullopt},
      {"   ", nullopt},
      {"+", nullopt},
      {"-", nullopt},
      {"+-1", nullopt},
      {"-+1", nullopt},
      {"++1", nullopt},
      {"+ 1", nullopt},
      {"1 2", nullopt},
      {"12abc", nullopt},
      {"0x1A", nullopt},
      {"1.5", nullopt},
      {std::string{'1', '2', '\0', '3', '4'}, nullopt},
      {std::string{'1', '2', ' ', '\0'}, nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(qv_videointercom::ParseWholeNumber(c.text), c.value);
  }
  // Any nonzero whole number is true, so " 2 " is true. "2x" is rejected rather than read as 2.
  EXPECT_EQ(qv_videointercom::ParseWholeBool(" 2 "), true);
  EXPECT_EQ(qv_videointercom::ParseWholeBool("0"), false);
  EXPECT_EQ(qv_videointercom::ParseWholeBool("2x"), nullopt);
}

}  // namespace
