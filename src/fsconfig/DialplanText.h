#pragma once
// Text from outside (user agents, user and display names, caller ids,
// e-mails, group names, URLs) placed into dialplan actions. FreeSWITCH
// expands "${...}" and "$${...}" in action data ("${system(...)}" runs a
// command), and in bridge data "," "|" ":_:" separate legs while "{...}" and
// "[...]" hold variables. Ordinary text holds none of these and passes
// unchanged.

#include <string>
#include <string_view>

namespace qv_videointercom {

// For the value of a "set" action: every "$" removed, so nothing expands.
std::string StripExpansions(std::string_view text);

// For text inside bridge data (dial strings and leg variables): "$", the
// braces and brackets of variable blocks, the leg separators "," and "|",
// and every "_" next to a ":" (the ":_:" separator, also when the text
// follows "sip:") removed.
std::string StripBridgeSyntax(std::string_view text);

}  // namespace qv_videointercom
