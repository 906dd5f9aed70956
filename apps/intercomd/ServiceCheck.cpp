/*
 * Works out how a systemd unit would run intercomd, so that a check can judge paths as the service
 * would. AskSystemd spawns `systemctl show` for the properties that ShowProperties names, reads
 * its standard output through a pipe and hands the text to ParseUnitProperties. That function
 * fills the ServiceView's writable, made and read-only lists and its working directory.
 * SandboxRefuses and MadeByTheUnit then compare normalized paths against those lists with a prefix
 * test that respects path components. RunAsUser forks a child that takes on the service user's
 * credentials before it runs a check.
 */
#include "ServiceCheck.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include <boost/filesystem/path.hpp>

extern char** environ;

namespace intercomd {
namespace {

// The pipe is still read to its end past this size, so systemctl never blocks on a full pipe; the
// extra is dropped. A chunk is appended only while the total is below the cap, so the kept text
// can exceed it by less than one 4096-byte buffer.
constexpr std::size_t kMaxShowBytes = 64 * 1024;

// Splits on any whitespace; blank text gives no words. Directory properties list their names
// separated by spaces.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Prefix test by path components: "/var/lib" contains "/var/lib" and "/var/lib/x" but not
// "/var/libx". Both paths are expected in Normal form, with no trailing slash. The root contains
// every path.
bool Inside(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path == dir ||
         (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// lexically_normal can leave a trailing separator or a final "." element. The loop drops both, so
// "/var/lib/x/" and "/var/lib/x" compare equal; the size check keeps "/" itself.
std::string Normal(const std::string& path) {
  std::string normal = boost::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && (normal.back() == '/' || normal.back() == '.')) normal.pop_back();
  return normal;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

const std::vector<std::string>& ShowProperties() {
  static const std::vector<std::string> kProperties = {
      "LoadState",        "User",          "ProtectSystem",  "ReadWritePaths", "StateDirectory",
      "RuntimeDirectory", "LogsDirectory", "CacheDirectory", "PrivateTmp",     "WorkingDirectory"};
  return kProperties;
}

// Takes one "KEY=VALUE" per line and splits at the first '=', so a value may hold '=' itself.
// Lines without '=' and unknown keys are skipped. Results are appended to |view| without clearing
// it first.
bool ParseUnitProperties(const std::string& show, ServiceView* view, std::string* error) {
  std::istringstream in(show);
  std::string loadState;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    // Each word of a directory property is relative to |base|. StateDirectory=intercom gives
    // "/var/lib/intercom", which is added both as writable and as made by the unit.
    auto under = [view, &value](const std::string& base) {
      for (const std::string& word : Words(value)) {
        view->writable.push_back(Normal(base + "/" + word));
        view->made.push_back(view->writable.back());
      }
    };
    if (key == "LoadState") {
      loadState = value;
    } else if (key == "User") {
      if (view->user.empty()) view->user = value;  // --user wins
    } else if (key == "ProtectSystem") {
      // Only "strict" sets |strict|. "yes", "true" and "full" replace |readOnly|, and "full" adds
      // /etc. Any other value, "no" among them, leaves |readOnly| as it was.
      view->strict = value == "strict";
      if (value == "yes" || value == "true" || value == "full") view->readOnly = {"/usr", "/boot", "/efi"};
      if (value == "full") view->readOnly.push_back("/etc");
    } else if (key == "ReadWritePaths") {
      // "-" and "+" prefixes: ignored when missing, outside the root.
      for (std::string word : Words(value)) {
        while (!word.empty() && (word[0] == '-' || word[0] == '+')) word.erase(0, 1);
        if (!word.empty()) view->writable.push_back(Normal(word));
      }
    } else if (key == "StateDirectory") {
      under("/var/lib");
    } else if (key == "RuntimeDirectory") {
      under("/run");
    } else if (key == "LogsDirectory") {
      under("/var/log");
    } else if (key == "CacheDirectory") {
      under("/var/cache");
    } else if (key == "PrivateTmp") {
      // Like every entry in |writable|, these count only under ProtectSystem=strict (see
      // SandboxRefuses).
      if (value == "yes" || value == "true")
        view->writable.insert(view->writable.end(), {"/tmp", "/var/tmp"});
    } else if (key == "WorkingDirectory") {
      std::string dir = value;
      // Drops one leading '-' or '!'. Only an absolute directory is kept; anything else leaves
      // |workingDirectory| unchanged.
      if (!dir.empty() && (dir[0] == '-' || dir[0] == '!')) dir.erase(0, 1);
      if (!dir.empty() && dir[0] == '/') view->workingDirectory = dir;
    }
  }
  // With no LoadState line at all, the message names no state in parentheses.
  if (loadState != "loaded") {
    *error = "unit " + view->unit + " is not loaded" + (loadState.empty() ? "" : " (" + loadState + ")");
    return false;
  }
  // The kernel's file systems stay writable under ProtectSystem=strict.
  if (view->strict) view->writable.insert(view->writable.end(), {"/dev", "/proc", "/sys"});
  return true;
}

// Builds "systemctl show -p LoadState -p User ... -- UNIT". Each pair is inserted before the "--",
// and the "--" keeps a unit name that begins with '-' from being read as an option.
bool AskSystemd(ServiceView* view, std::string* error) {
  std::vector<std::string> words = {"systemctl", "show", "--", view->unit};
  for (const std::string& property : ShowProperties()) words.insert(words.end() - 2, {"-p", property});
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // |argv| points into the strings held by |words|, which stay alive until the spawn is over.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2];
  // Both ends are close-on-exec, so the child keeps only the copy dup2'd onto its fd 1. Once the
  // parent closes its write end, read sees end of file when systemctl exits.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("cannot ask systemd: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // systemctl's own messages go to /dev/null rather than into this program's output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns an error number rather than setting errno; that number
  // is used below with strerror.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string show;
  char buffer[4096];
  // Skipped when the spawn failed; read returns 0 at end of file.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // Only the few properties asked for: more is not systemctl's answer.
    if (show.size() < kMaxShowBytes) show.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = -1;
  if (spawned == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A spawn failure, a death by signal and a non-zero exit are all refused here, before any output
  // is parsed.
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error =
        "cannot ask systemd about unit " + view->unit + " (systemctl show " +
        (spawned != 0 ? std::string("could not run: ") + std::strerror(spawned) : std::string("failed")) +
        ")";
    return false;
  }
  return ParseUnitProperties(show, view, error);
}

bool MadeByTheUnit(const ServiceView& view, const std::string& path) {
  for (const std::string& dir : view.made) {
    if (Inside(Normal(path), dir)) return true;
  }
  return false;
}

// An empty answer means allowed; no unit or an empty path always gives one. Under
// ProtectSystem=strict a path is writable only when inside an entry of |writable|. Otherwise it is
// writable unless it is inside |readOnly|, which is consulted last and so wins. Example: with
// ProtectSystem=full, "/etc/intercom/state" falls inside /etc and is refused.
std::string SandboxRefuses(const ServiceView& view, const std::string& path) {
  if (view.unit.empty() || path.empty()) return {};
  std::string absolute = path;
  // A relative path resolves against the working directory, or "/" when there is none.
  if (absolute[0] != '/')
    absolute = (view.workingDirectory.empty() ? "/" : view.workingDirectory) + "/" + path;
  absolute = Normal(absolute);
  bool writable = !view.strict;
  // When not strict, this loops over an empty temporary, so |writable| plays no part.
  for (const std::string& dir : view.strict ? view.writable : std::vector<std::string>()) {
    if (Inside(absolute, dir)) writable = true;
  }
  for (const std::string& dir : view.readOnly) {
    if (Inside(absolute, dir)) writable = false;
  }
  if (writable) return {};
  const std::string sandbox =
      view.strict ? "ProtectSystem=strict; it may write " + Joined(view.writable) : "ProtectSystem=full";
  return absolute + " is outside what unit " + view.unit + " may write (" + sandbox +
         "): add it with `systemctl edit " + view.unit + "`: [Service] ReadWritePaths=" + absolute +
         " (the directory must exist when the service starts)";
}

// getpwnam signals "no such user" by returning null with errno left unchanged. That is why errno
// is cleared first: a null with errno still 0 means the user does not exist.
int RunAsUser(const std::string& user, const std::function<int()>& check, std::string* error) {
  errno = 0;
  const passwd* entry = ::getpwnam(user.c_str());
  if (!entry) {
    *error = "--user " + user + ": " + (errno ? std::strerror(errno) : "no such user");
    return 2;
  }
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  // Without root, the only user a check can run as is the caller's own.
  if (::geteuid() != 0 && uid != ::geteuid()) {
    *error = "--user " + user + ": only root may check as another user";
    return 2;
  }
  // Flushes every stream before fork, so that text still buffered is not written twice, once by
  // each process.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = std::string("cannot fork: ") + std::strerror(errno);
    return 2;
  }
  if (pid == 0) {
    int status = 2;
    // Only root switches identity; a caller that is not root reached here only for its own uid.
    // The groups are set before the uid, because once the uid is dropped the process can no longer
    // change them.
    if (::geteuid() == 0 &&
        (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      std::cerr << "intercomd: cannot become user " << user << ": " << std::strerror(errno) << "\n";
    } else {
      status = check();
    }
    // _exit runs no destructors and flushes no streams, so the child's output is flushed by hand.
    std::cout.flush();
    std::cerr.flush();
    ::_exit(status);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("cannot wait for the check: ") + std::strerror(errno);
      return 2;
    }
  }
  // The child's exit status carries the check's result; WEXITSTATUS keeps only its low 8 bits.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  *error = "the check as user " + user + " died";
  return 2;
}

}  // namespace intercomd
