#pragma once
// Runs the system manager tool: "sysman", " --host=" + host when a host is
// given, then a blank and the command. The result is only logged.

#include <string>

namespace qv_videointercom {

int RunSysman(const std::string& command, const std::string& host);

// FreeSWITCH through the tool: "enable freeswitch" / "disable freeswitch",
// and "kill freeswitch".
void EnableFreeswitch(bool enable);
void KillFreeswitch();

}  // namespace qv_videointercom
