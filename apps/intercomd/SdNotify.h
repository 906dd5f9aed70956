#pragma once
// Readiness and stop notices to the service manager (systemd's Type=notify),
// spoken directly over $NOTIFY_SOCKET so that no libsystemd is needed.

#include <string>

namespace intercomd {

// Sends |state| ("READY=1", "STOPPING=1", "STATUS=...") as one datagram to
// the socket named by $NOTIFY_SOCKET. Returns false when the variable is
// unset (not started by a service manager) or the notice could not be sent;
// both are harmless to the caller.
bool SdNotify(const std::string& state);

}  // namespace intercomd
