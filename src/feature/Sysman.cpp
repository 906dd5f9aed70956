/*
 * Builds and runs sysman command lines through qv::system, logging each line and whether it
 * returned zero. The FreeSWITCH helpers pass an empty host, so their lines carry no --host option.
 */
#include "feature/Sysman.h"

#include "kestrin/Log.h"
#include "kestrin/System.h"

namespace qv_videointercom {

int RunSysman(const std::string& command, const std::string& host) {
  std::string line = "sysman";
  if (!host.empty()) line += " --host=" + host;
  line += " " + command;
  LOG4CPLUS_TRACE(Log(), "Executing command '" << line << "'");
  int result = qv::system(line);
  LOG4CPLUS_DEBUG(Log(), "Command '" << line << "' " << (result == 0 ? "success" : "failed"));
  return result;
}

void EnableFreeswitch(bool enable) {
  RunSysman(std::string(enable ? "enable" : "disable") + " freeswitch", "");
}

void KillFreeswitch() {
  RunSysman("kill freeswitch", "");
}

}  // namespace qv_videointercom
