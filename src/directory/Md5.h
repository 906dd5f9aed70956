#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv_videointercom {

// MD5 of a buffer, through nettle. SIP digest logins need it for every
// device at start; nettle is mapped already (GnuTLS, under libmicrohttpd),
// while the first digest through OpenSSL 3 loads its configuration and
// providers.
std::array<std::uint8_t, 16> Md5(const void* data, std::size_t size);

}  // namespace qv_videointercom
