/*
 * Checks the local Md5 against fixed known digests and against OpenSSL's EVP MD5 for every input
 * length from 0 to 200 bytes. Both results go through the same toHex routine, so only the digest
 * bytes are compared.
 */
#include "directory/Md5.h"

#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kestrin/Text.h"

namespace qv_videointercom {
namespace {

std::string Hex(const std::string& text) {
  const auto digest = Md5(text.data(), text.size());
  return qv::crypto::toHex(digest.data(), digest.size());
}

TEST(directory_Md5, KnownDigests) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.text), c.digest) << '"' << c.text << '"';
}

// Every length around the padding's edges (55/56 and 63/64 bytes a block).
TEST(directory_Md5, AgreesWithOpenSslAtEveryLength) {
  std::string text;
  for (int length = 0; length <= 200; ++length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // EVP_Digest returns 1 on success; ASSERT stops the test rather than comparing against an
    // unfilled buffer.
    ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr), 1);
    EXPECT_EQ(Hex(text), qv::crypto::toHex(digest, size)) << length;
    // Grows the text one byte per length, using characters from '0' (length 0) up to 'z' (length
    // 74), then wrapping. 200 bytes span three full 64-byte blocks plus 8 bytes.
    text += static_cast<char>('0' + length % 75);
  }
}

}  // namespace
}  // namespace qv_videointercom
