/*
 * Checks and splits the URLs that services hand out. Split first requires one line of visible
 * ASCII and lowercases the scheme. It then cuts the authority at the first '/', '?' or '#' and
 * drops any user part up to the last '@'. Finally it checks either a bracketed IPv6 host or a DNS
 * name or IPv4 host, plus an optional decimal port. split_URL copies the parts out, while
 * CheckServiceUrl also requires an allowed scheme and returns Split's first refusal as text.
 */
#include "kestrin/cloud/Url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "kestrin/Text.h"

namespace qv::restclient::account {
namespace {

// Filled in by Split; a field is meaningful only when Split returned null.
struct Parts {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  std::string path;
  bool hasPort = false;
  std::uint32_t port = 0;
};

bool IsAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A DNS name, or an IPv4 address (a name whose last label is all digits
// must be one).
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::string label;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return IsAlnum(c) || c == '-'; })) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  in_addr address{};
  return !AllDigits(label) || inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool IsIpv6(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

bool ParsePort(const std::string& text, std::uint32_t& port) {
  // The ten-digit cap bounds the text before conversion; a ten-digit value too big for 32 bits is
  // left to ParseDecimal's empty result.
  if (text.size() > 10 || !AllDigits(text)) return false;
  const std::optional<std::uint32_t> value = qv::ParseDecimal<std::uint32_t>(text);
  if (!value) return false;
  port = *value;
  return true;
}

// Null when |url| splits into |parts| and its host and port hold; else why not.
const char* Split(const std::string& url, Parts& parts) {
  // A signed or unsigned char outside the range from '!' to '~' fails this test, so blanks,
  // control bytes, DEL and all bytes above 0x7f are refused.
  if (url.empty() || !std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < '\x7f'; }))
    return "it is not one line of visible ASCII without blanks";
  const auto schemeEnd = url.find("://");
  // A position of 0 means the URL starts with "://" and so has an empty scheme.
  if (schemeEnd == std::string::npos || schemeEnd == 0) return "it has no scheme";
  parts.scheme = url.substr(0, schemeEnd);
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  const auto authorityStart = schemeEnd + 3;
  // With no '/', '?' or '#', authorityEnd is npos; substr then takes the rest of the URL, and the
  // path stays empty.
  const auto authorityEnd = url.find_first_of("/?#", authorityStart);
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  parts.path = authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

  std::string portText;
  // "[::1]:5061" gives host "::1" and port text "5061"; "[::1]:" gives an empty port text, which
  // AllDigits refuses.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return "its IPv6 address has no closing bracket";
    parts.host = authority.substr(1, close - 1);
    if (!IsIpv6(parts.host)) return "its host in brackets is not an IPv6 address";
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return "its IPv6 address is followed by something other than a port";
      parts.hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    // Only the first colon splits: "h:1:2" gives port text "1:2", which is refused, and "h:" gives
    // an empty port text, which is also refused.
    const auto colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    if (!IsHostName(parts.host)) return "its host is not a host name or an IP address";
    if (colon != std::string::npos) {
      parts.hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (parts.hasPort && !ParsePort(portText, parts.port)) return "its port is not a decimal number below 2^32";
  return nullptr;
}

}  // namespace

bool split_URL(const std::string& url, std::string& host, std::uint32_t& port, bool& secure,
               std::string& scheme, std::string& path) {
  Parts parts;
  if (Split(url, parts)) return false;
  host = parts.host;
  // With no port in the URL, the caller's preset default survives.
  if (parts.hasPort) port = parts.port;
  scheme = parts.scheme;
  secure = scheme == "https" || scheme == "sips";
  path = parts.path;
  return true;
}

std::string CheckServiceUrl(const std::string& url, std::initializer_list<const char*> schemes) {
  Parts parts;
  if (const char* why = Split(url, parts)) return why;
  for (const char* scheme : schemes) {
    if (parts.scheme == scheme) return std::string();
  }
  std::string expected;
  // Joins the allowed schemes, so {"sip", "sips"} yields "its scheme is not sip or sips"; the URL
  // itself is never quoted.
  for (const char* scheme : schemes) expected += std::string(expected.empty() ? "" : " or ") + scheme;
  return "its scheme is not " + expected;
}

}  // namespace qv::restclient::account
