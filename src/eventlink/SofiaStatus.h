#pragma once
// What FreeSWITCH's "sofia xmlstatus" answers say, read with the care due
// to text from another process: only what is asked for, checked.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv_videointercom {

// "sofia xmlstatus profile NAME reg": the address of record ("user@host")
// of each registration, as the "sofia::register" events name them. At most
// kMaxRegistrations; none for an answer that is not such a document.
constexpr std::size_t kMaxRegistrations = 4096;
std::vector<std::string> RegisteredAors(const std::string& answer);

// "sofia xmlstatus profile NAME": the profile's URL ("sip:mod_sofia@HOST:PORT",
// as its "sofia::profile_start" event names it); none when the profile does
// not run.
std::optional<std::string> ProfileUrl(const std::string& answer);

}  // namespace qv_videointercom
