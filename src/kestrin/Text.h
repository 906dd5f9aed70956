#pragma once
// Two small text conversions shared by the host and the agent: a strict
// decimal reader and a hexadecimal encoder, one of each for every caller.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace qv {

// |text| as a whole decimal number of type T: digits only, a leading "-"
// for a signed T, nothing else (no space, no "+"), and a value T holds.
// Leading zeros are fine. None otherwise.
template <typename T>
std::optional<T> ParseDecimal(std::string_view text) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "an integer type");
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

namespace crypto {

enum class HexCase { kLower, kUpper };

// |length| bytes at |data| as hexadecimal text, two digits a byte, high
// nibble first.
inline std::string toHex(const void* data, std::size_t length, HexCase letters = HexCase::kLower) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string hex;
  hex.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0x0f];
  }
  return hex;
}

}  // namespace crypto
}  // namespace qv
