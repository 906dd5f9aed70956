/*
 * Computes a 16-byte MD5 digest of a buffer with nettle's init, update and digest sequence, and
 * returns it by value.
 */
#include "directory/Md5.h"

#include <nettle/md5.h>

namespace qv_videointercom {

std::array<std::uint8_t, 16> Md5(const void* data, std::size_t size) {
  static_assert(MD5_DIGEST_SIZE == 16);
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, size, static_cast<const std::uint8_t*>(data));
  std::array<std::uint8_t, 16> digest{};
  md5_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace qv_videointercom
