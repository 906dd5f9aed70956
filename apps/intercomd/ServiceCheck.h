#pragma once
// "intercomd --check" as the service would run: with the user it runs as
// and, when a systemd unit is named, inside the paths its sandbox lets it
// write.

#include <functional>
#include <string>
#include <vector>

namespace intercomd {

// How a unit runs intercomd, as far as a check can see it.
struct ServiceView {
  std::string unit;  // empty: no unit, no sandbox
  std::string user;  // empty: the caller's own user
  // ProtectSystem=strict: only |writable| (and the kernel's own file
  // systems) may be written.
  bool strict = false;
  std::vector<std::string> writable;
  // The directories systemd makes for the unit at each start, owned by its
  // user (StateDirectory=, RuntimeDirectory= ...): a missing one is no fault.
  std::vector<std::string> made;
  // ProtectSystem=yes or full: these are read-only, the rest writable.
  std::vector<std::string> readOnly;
  std::string workingDirectory;  // relative settings resolve against it
};

// Fills |view| from the output of `systemctl show -p ...` (ShowProperties).
// False with |error| set when the unit is not loaded.
bool ParseUnitProperties(const std::string& show, ServiceView* view, std::string* error);
// The properties ParseUnitProperties reads, for `systemctl show -p`.
const std::vector<std::string>& ShowProperties();
// Asks systemd (systemctl show) about |view->unit|.
bool AskSystemd(ServiceView* view, std::string* error);

// Empty when the service may write |path| (absolute, or relative to its
// working directory); else why not, with the drop-in that would allow it.
std::string SandboxRefuses(const ServiceView& view, const std::string& path);

// True when |path| is inside a directory systemd makes for the unit.
bool MadeByTheUnit(const ServiceView& view, const std::string& path);

// Runs |check| in a child process with |user|'s credentials (its groups
// included) and returns its result; 2 with |error| set when it cannot.
int RunAsUser(const std::string& user, const std::function<int()>& check, std::string* error);

}  // namespace intercomd
