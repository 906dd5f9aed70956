#pragma once
// What the comm server accepts as a residence name, an address or an event
// text. Names become gateway names and words of FreeSWITCH commands,
// addresses access-list entries and SIP URIs, event texts lines of a SIP
// INFO: anything that would not survive there is refused up front.

#include <string>

namespace qv_videointercom {

// Not empty; no blank, control character, '/', '"', '<', '>' or '&'.
bool IsCommserverName(const std::string& name);
// A dotted IPv4 address or a host name (letters, digits and '-' in labels
// of at most 63 characters, the last label not all digits).
bool IsCommserverAddress(const std::string& address);
bool HasCrOrLf(const std::string& text);

}  // namespace qv_videointercom
