#pragma once
// The one percent-codec of the agent. Encoding writes upper-case hex and
// never '+' for a space; which bytes stay as they are depends on the reader.

#include <string>

namespace esl {

enum class UrlAlphabet {
  // As FreeSWITCH writes plain-format event headers and mod_xml_curl form
  // bodies: letters, digits and "_.-,/" stay.
  kFreeswitch,
  // RFC 3986's unreserved characters stay (letters, digits and "-._~"),
  // as for a URI's parts.
  kUnreserved,
};

std::string UrlEncode(const std::string& text, UrlAlphabet kept = UrlAlphabet::kFreeswitch);

// Decodes %XX; a '%' not followed by two hex digits is kept as it is, and
// '+' stays '+' (FreeSWITCH never sends it for a space).
std::string UrlDecode(const std::string& text);

}  // namespace esl
