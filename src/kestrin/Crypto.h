#pragma once
// The host's hashing service.

#include <cstddef>
#include <string>
#include <system_error>

#include "kestrin/Api.h"
#include "kestrin/Text.h"  // toHex

namespace qv::crypto {

enum HashEncoding : int { kHexEncoding = 2 };

// The digest |algorithm| ("md5", "sha256", …) of |data| as lower-case
// hexadecimal text (the only encoding offered). On failure: empty text and
// |error| set.
QV_API std::string computeHash(const std::string& algorithm, const void* data, std::size_t length,
                               std::error_code& error, int encoding = kHexEncoding);

}  // namespace qv::crypto
