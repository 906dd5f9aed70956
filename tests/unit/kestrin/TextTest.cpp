/*
 * Checks qv::ParseDecimal, the strict whole-number reader, for three target types against one
 * table of texts, and checks qv::crypto::toHex with both letter cases. Each table row gives the
 * expected result per type, or nullopt where that type must refuse the text. The toHex cases take
 * prefixes of one byte array, so each length also tests where the output stops.
 */
#include "kestrin/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using std::nullopt;

// Every strict reader of the code base rests on this one: a case here
// stands for the inputs its callers accept or refuse.
TEST(ParseDecimal, TakesWholeDecimalNumbersThatFit) {
  // Each optional is the expected result of ParseDecimal for that type; nullopt means the text is
  // refused.
  struct Case {
    std::string text;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint32_t> asUint32;
    std::optional<std::uint16_t> asUint16;
  };
  // The rows pair each type's last value with one past it: 65535/65536 for uint16,
  // 4294967295/4294967296 for uint32, INT64_MAX and one more for int64. "-0" is 0 only for the
  // signed type. The string with '1', '\0', '2' shows that the whole length is read, not just the
  // part before the NUL.
  const Case cases[] = {
      {"0", 0, 0u, 0u},
      {"42", 42, 42u, 42u},
      {"00080", 80, 80u, 80u},  // leading zeros
      {"65535", 65535, 65535u, 65535u},
      {"65536", 65536, 65536u, nullopt},
      {"4294967295", 4294967295, 4294967295u, nullopt},
      {"4294967296", 4294967296, nullopt, nullopt},
      {"9223372036854775807", INT64_MAX, nullopt, nullopt},
      {"9223372036854775808", nullopt, nullopt, nullopt},
      {"-9223372036854775808", INT64_MIN, nullopt, nullopt},
      {"-1", -1, nullopt, nullopt},  // a sign only where the type has one
      {"-0", 0, nullopt, nullopt},
      {"", nullopt, nullopt, nullopt},
      {"-", nullopt, nullopt, nullopt},
      {"+1", nullopt, nullopt, nullopt},
      {" 1", nullopt, nullopt, nullopt},
      {"1 ", nullopt, nullopt, nullopt},
      {"1x", nullopt, nullopt, nullopt},
      {"0x10", nullopt, nullopt, nullopt},
      {"1.0", nullopt, nullopt, nullopt},
      {"1e3", nullopt, nullopt, nullopt},
      {std::string{'1', '\0', '2'}, nullopt, nullopt, nullopt},
      {"١", nullopt, nullopt, nullopt},  // a digit of another script
  };
  for (const Case& c : cases) {
    // The quotes make empty and whitespace-only texts visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(qv::ParseDecimal<std::int64_t>(c.text), c.asInt64);
    EXPECT_EQ(qv::ParseDecimal<std::uint32_t>(c.text), c.asUint32);
    EXPECT_EQ(qv::ParseDecimal<std::uint16_t>(c.text), c.asUint16);
  }
}

TEST(ToHex, TwoDigitsAByteInEitherCase) {
  // 0x7f and 0x80 sit on either side of the high bit, so a sign-extended byte would show up as
  // extra digits.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x12, 0x9b, 0x7f, 0x80};
  struct Case {
    std::size_t length;
    qv::crypto::HexCase letters;
    const char* hex;
  };
  const Case cases[] = {
      {sizeof bytes, qv::crypto::HexCase::kLower, "000fa0ff129b7f80"},
      {sizeof bytes, qv::crypto::HexCase::kUpper, "000FA0FF129B7F80"},
      {1, qv::crypto::HexCase::kUpper, "00"},
      {4, qv::crypto::HexCase::kUpper, "000FA0FF"},
      {0, qv::crypto::HexCase::kUpper, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::crypto::toHex(bytes, c.length, c.letters), c.hex);
  }
  // Without the third argument the letters come out lower case.
  EXPECT_EQ(qv::crypto::toHex(bytes, 3), "000fa0");  // lower case unless asked
}

}  // namespace
