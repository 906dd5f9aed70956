#pragma once
// What FreeSWITCH's "sofia xmlstatus" answers say, read with the care due
// to text from another process: only what is asked for, checked.

#include <optional>
#include <string>

namespace qv_videointercom {

// "sofia xmlstatus profile NAME": the profile's URL ("sip:mod_sofia@HOST:PORT",
// as its "sofia::profile_start" event names it); none when the profile does
// not run.
std::optional<std::string> ProfileUrl(const std::string& answer);

}  // namespace qv_videointercom
