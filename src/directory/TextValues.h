#pragma once
// Strict readings of numbers and booleans given as text by commands and
// saved documents: a text that does not read whole as one is no value.

#include <cstdint>
#include <optional>
#include <string>

namespace qv_videointercom {

// A whole decimal integer, blanks around it allowed.
std::optional<std::int64_t> ParseWholeNumber(const std::string& text);
// "true", "false", "yes", "no" (any case) or a whole number.
std::optional<bool> ParseWholeBool(const std::string& text);

}  // namespace qv_videointercom
