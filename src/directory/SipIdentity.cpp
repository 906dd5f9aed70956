/*
 * Builds the SIP credentials the directory records use: the digest HA1 from user, domain and
 * secret, random mobile passwords from getrandom, and the string mappings between e-mail, SIP
 * user, key and proxy address. These are free functions sharing nothing but the header's
 * constants.
 */
#include "directory/SipIdentity.h"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include "directory/Md5.h"
#include "kestrin/Crypto.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

std::string ComputeHa1(const std::string& user, const std::string& domain, const std::string& secret) {
  const std::string a1 = user + ":" + domain + ":" + secret;
  const auto digest = Md5(a1.data(), a1.size());
  return qv::crypto::toHex(digest.data(), digest.size());
}

namespace {

// getrandom may fill fewer bytes than asked, so the loop resumes at the filled offset; EINTR is
// retried and any other error gives up with false.
bool FillRandom(unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      LOG4CPLUS_ERROR(Log(), "GenerateMobilePassword - getrandom failed: " << std::strerror(errno));
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string GenerateMobilePassword() {
  const std::size_t alphabetSize = std::strlen(kMobilePasswordAlphabet);
  // Bytes at or above the largest multiple of the alphabet size would favour
  // the first letters, so they are drawn again.
  const unsigned limit = 256 - 256 % alphabetSize;
  std::string password;
  unsigned char bytes[32];
  // With 65 letters, 256 % 65 is 61, so the limit is 195 and each letter gets exactly 3 of the
  // accepted byte values; when a batch of 32 bytes yields fewer than 15 letters, another batch is
  // drawn.
  while (password.size() < kMobilePasswordLength) {
    // A failed read yields the empty string, never a shorter password.
    if (!FillRandom(bytes, sizeof bytes)) return std::string();
    for (unsigned char byte : bytes) {
      if (byte >= limit) continue;
      password += kMobilePasswordAlphabet[byte % alphabetSize];
      if (password.size() == kMobilePasswordLength) break;
    }
  }
  return password;
}

std::string MobileSipUser(const std::string& email) {
  std::string user = email;
  const auto at = user.find('@');
  // Only the first "@" is replaced, so a@b@c becomes a.b@c.
  if (at != std::string::npos) user[at] = '.';
  return user;
}

std::string MobileAddressOfRecord(const std::string& email, const std::string& proxyAddress) {
  if (email.empty()) return std::string();
  return MobileSipUser(email) + "@" + proxyAddress;
}

std::string LocalKey(const std::string& key, const std::string& proxyAddress) {
  const auto at = key.find('@');
  if (at == std::string::npos || key.find('@', at + 1) != std::string::npos) return std::string();
  return key.substr(0, at) + "@" + proxyAddress;
}

std::string UnidentifiedUser(qv::ID::Device id) {
  return "Unidentified_Device_" + std::to_string(id);
}

qv::ID::Device ToDeviceId(std::int64_t value) {
  // Zero, negatives and anything above kNoDeviceId map to 0; kNoDeviceId itself passes through
  // unchanged.
  if (value <= 0 || value > static_cast<std::int64_t>(kNoDeviceId)) return 0;
  return static_cast<qv::ID::Device>(value);
}

}  // namespace qv_videointercom
