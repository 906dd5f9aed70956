#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv_videointercom {

// MD5 of a buffer. SIP digest logins need it for every device at start;
// computed here because the first digest through OpenSSL 3 loads its
// configuration and providers, which costs the daemon about 2 MB resident.
std::array<std::uint8_t, 16> Md5(const void* data, std::size_t size);

}  // namespace qv_videointercom
