/*
 * Checks texts before they reach FreeSWITCH. Names are checked byte by byte against a list of
 * refused characters. An address passes either as a dotted IPv4 address that inet_pton accepts, or
 * as a host name that is split on dots with each label checked in turn.
 */
#include "commserver/CommserverText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace qv_videointercom {
namespace {

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHostLabel(const std::string& label) {
  // A label must be 1 to 63 characters, so "a..b" and a trailing dot such as "a.b." fail on their
  // empty label.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return IsAsciiAlnum(c) || c == '-'; });
}

bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  std::string label;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // Each dot ends a label; the text after the last dot is taken whole, so `label` is left
    // holding the last label for the final check.
    label = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!IsHostLabel(label)) return false;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // "300.1.1.1" is neither an address nor a name.
  return !std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsCommserverName(const std::string& name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // The unsigned cast keeps bytes of 0x80 and above positive, so they pass; only blanks, control
    // bytes, DEL and the five listed characters are refused.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '/' || c == '"' || c == '<' || c == '>' || c == '&';
  });
}

bool IsCommserverAddress(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 || IsHostName(address);
}

bool HasCrOrLf(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace qv_videointercom
