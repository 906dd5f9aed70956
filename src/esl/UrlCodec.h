#pragma once
// Percent-encoding as FreeSWITCH writes it: upper-case hex, a space becomes
// %20 (never '+'), and letters, digits and "_.-,/" stay as they are. Used by
// plain-format event headers and by mod_xml_curl form bodies.

#include <string>

namespace esl {

std::string UrlEncode(const std::string& text);

// Decodes %XX; a '%' not followed by two hex digits is kept as it is, and
// '+' stays '+' (FreeSWITCH never sends it for a space).
std::string UrlDecode(const std::string& text);

}  // namespace esl
