/*
 * Looks up an OpenSSL digest by name, hashes the buffer in one EVP_Digest call and returns it as
 * hex through toHex, reporting failure through the error_code rather than by throwing.
 */
#include "kestrin/Crypto.h"

#include <openssl/evp.h>

namespace qv::crypto {

std::string computeHash(const std::string& algorithm, const void* data, std::size_t length,
                        std::error_code& error, int encoding) {
  error.clear();
  const EVP_MD* md = EVP_get_digestbyname(algorithm.c_str());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An unknown algorithm name or any encoding but hex gives invalid_argument.
  if (!md || encoding != kHexEncoding) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::string();
  }
  if (EVP_Digest(data, length, digest, &size, md, nullptr) != 1) {
    error = std::make_error_code(std::errc::io_error);
    return std::string();
  }
  return toHex(digest, size);
}

}  // namespace qv::crypto
