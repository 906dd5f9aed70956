#include "kestrin/cloud/Url.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "kestrin/Text.h"

namespace qv::restclient::account {
namespace {

bool ParsePort(const std::string& text, std::uint32_t& port) {
  if (text.size() > 10) return false;
  const std::optional<std::uint32_t> value = qv::ParseDecimal<std::uint32_t>(text);
  if (!value) return false;
  port = *value;
  return true;
}

}  // namespace

bool split_URL(const std::string& url, std::string& host, std::uint32_t& port, bool& secure,
               std::string& scheme, std::string& path) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) return false;
  scheme = url.substr(0, schemeEnd);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  secure = scheme == "https" || scheme == "sips";

  const auto authorityStart = schemeEnd + 3;
  const auto authorityEnd = url.find_first_of("/?#", authorityStart);
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  path = authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

  std::string portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
  }
  if (host.empty()) return false;
  return !hasPort || ParsePort(portText, port);
}

}  // namespace qv::restclient::account
