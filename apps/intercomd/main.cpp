// intercomd: the host process that runs the intercom agent on this machine.

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

#include <log4cplus/initializer.h>

#include "Daemon.h"
#include "Memory.h"
#include "SdNotify.h"
#include "WorldValidator.h"
#include "kestrin/Logging.h"
#include "kestrin/System.h"

namespace {

// Printed whole by --help. The exit statuses it lists are the ones main returns: 2 from UsageError
// and from a failed start, 75 (kBusyStatus) for a busy start, and 0 or 1 from Stop.
constexpr const char* kUsage = R"(usage: intercomd [options]

Runs the intercom agent inside a stand-in of the controller's host process.
Without --config it runs the embedded demo world (files under ./var).

options:
  --config FILE       world file (controller, agent, settings, devices)
  --check             check the world file and its settings, start nothing;
                      lists every problem and exits 2, or exits 0
  --user NAME         with --check: check as user NAME (root only), as the
                      service runs
  --unit NAME         with --check: check as systemd unit NAME runs it: its
                      User= and the paths its sandbox lets it write; run
                      as root without either, the packaged intercomd checks
                      as intercomd.service runs it
  --http-port PORT    configuration server port (setting http_port)
  --esl-port PORT     FreeSWITCH event socket port (setting esl_port)
  --ip ADDRESS        this controller's IPv4 address (overrides the world)
  --state FILE        persisted state file (setting state_file)
  --control PATH      control socket (setting control_socket)
  --log-level LEVEL   trace, debug, info, warn, error or off, in any case
                      (setting log_level)
  --help              show this help and exit
  --version           show the version and exit

SIGINT or SIGTERM stops the agent, writes its state and exits 0, or 1 when
the state cannot be written. A wrong world or flag exits 2; the HTTP port
or the control socket in use at start exits 75 (try again later:
intercomd.service restarts it after 5 s, as it does other failures but 2).
)";

// The start failed on something that may pass (a port in use), not on the
// world: the service manager restarts on it.
constexpr int kBusyStatus = 75;

// Reports a bad flag on stderr and yields 2, the status for any wrong flag, so each caller can
// simply write return UsageError(...).
int UsageError(const std::string& message) {
  std::cerr << "intercomd: " << message << "\n(see intercomd --help)\n";
  return 2;
}

// Gives the directory of the running binary. It reads the /proc/self/exe link, or uses argv0 when
// readlink fails or returns 0, and falls back to "." when there is no slash. For
// "/usr/sbin/intercomd" it gives "/usr/sbin".
std::string ExecutableDir(const char* argv0) {
  char path[PATH_MAX];
  // One byte of the buffer is held back. readlink writes no terminator, so the string is built
  // from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  std::string exe = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(argv0);
  auto slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  intercomd::TuneAllocator();
  intercomd::Options options;
  bool check = false;
  options.executable_dir = ExecutableDir(argv[0]);
  struct Flag {
    const char* name;
    const char* setting;
  };
  // These flags only override a named setting. Each value passes CheckSetting and is appended to
  // options.overrides under the setting's name, in command-line order.
  const Flag settingFlags[] = {{"--http-port", "http_port"},
                               {"--esl-port", "esl_port"},
                               {"--state", "state_file"},
                               {"--control", "control_socket"},
                               {"--log-level", "log_level"}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    auto eq = arg.find('=');
    // Only arguments starting with "--" are split, at the first '='. "--http-port=8080" becomes
    // arg "--http-port" and value "8080", while "-h=x" stays whole and is reported as unknown.
    bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inlineValue) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Yields the inline value if there is one, else the next argument, advancing i past it. It
    // returns false when neither exists. "--config=" yields an empty value, which the callers that
    // need a non-empty one reject.
    auto next = [&](std::string* out) {
      if (inlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "intercomd " << INTERCOM_VERSION << "\n";
      return 0;
    }
    // "--check=x" is not taken here and ends as an unknown option, because --check takes no value.
    if (arg == "--check" && !inlineValue) {
      check = true;
      continue;
    }
    if (arg == "--config") {
      if (!next(&options.config_path) || options.config_path.empty())
        return UsageError("--config needs a file");
      continue;
    }
    if (arg == "--user" || arg == "--unit") {
      std::string* target = arg == "--user" ? &options.check_user : &options.check_unit;
      if (!next(target) || target->empty()) return UsageError(arg + " needs a name");
      continue;
    }
    if (arg == "--ip") {
      if (!next(&options.ipv4) || options.ipv4.empty()) return UsageError("--ip needs an IPv4 address");
      std::string problem;
      if (!intercomd::CheckIpv4(options.ipv4, &problem)) return UsageError("--ip: " + problem);
      continue;
    }
    const Flag* flag = nullptr;
    for (const Flag& f : settingFlags) {
      if (arg == f.name) flag = &f;
    }
    if (!flag) return UsageError("unknown option " + arg);
    std::string setting;
    if (!next(&setting)) return UsageError(arg + " needs a value");
    std::string problem;
    if (!intercomd::CheckSetting(flag->setting, setting, &problem)) return UsageError(arg + ": " + problem);
    options.overrides.emplace_back(flag->setting, setting);
  }

  // --check returns before any signal setup or daemon start, with CheckWorld's status. --user and
  // --unit without it are refused just below.
  if (check) return intercomd::CheckWorld(options, std::cout, std::cerr);
  if (!options.check_user.empty() || !options.check_unit.empty())
    return UsageError("--user and --unit go with --check");

  // Signals are taken by sigwait below, never by a worker thread.
  sigset_t signals;
  // The mask is set before the Daemon is built, so threads it starts inherit SIGINT and SIGTERM
  // blocked, and only sigwait receives them.
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // With SIGPIPE ignored, a write to a closed socket fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  log4cplus::Initializer logging;
  intercomd::Daemon daemon(options);
  std::string error;
  if (!daemon.Start(&error)) {
    // Busy chooses 75, which intercomd.service retries after 5 s, over 2, which marks a fault of
    // the world.
    const int status = daemon.Busy() ? kBusyStatus : 2;
    if (daemon.Busy()) error += "; not a fault of the world: exit status 75, to be tried again";
    // The journal files it at priority err, where a failed start is looked for.
    std::cerr << (qv::LogToJournal() ? "<3>" : "") << "intercomd: " << error << "\n";
    // Stop is called after a failed start as well; its result is not used on this path.
    daemon.Stop();
    return status;
  }
  intercomd::ReturnFreeMemory();
  // READY=1 is sent only after Start has succeeded and memory has been returned.
  intercomd::SdNotify("READY=1");
  // Returns once SIGINT or SIGTERM arrives in the set blocked above. STOPPING=1 then precedes the
  // state write that Stop reports.
  daemon.RunUntil(signals);
  intercomd::SdNotify("STOPPING=1");
  // The final state not written is a failure the caller must see.
  return daemon.Stop() ? 0 : 1;
}
