/*
 * Starts child programs for end-to-end tests, with posix_spawn or, when a user change is needed,
 * fork and exec. Run passes a child's stdout and stderr through pipes, drains both with poll until
 * they close or a deadline passes, then reaps the child. Background sends its output to a log file
 * and keeps the pid until Running or Stop reaps it. WaitExit is the shared bounded reaper, and a
 * reaped pid is reset to -1 so later calls never signal it.
 */
#include "Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

// The pointers point into the strings of argv, so that vector must outlive the result; the
// trailing null ends the list as exec expects.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Polls waitpid without blocking every 10 ms; returns 0 with the exit code in *status (-1 when a
// signal ended the child), or -1 at the deadline with *status untouched.
int WaitExit(pid_t pid, std::chrono::seconds timeout, int* status) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return 0;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ProcessResult Run(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  ProcessResult result;
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes to the pipes as stdout and stderr. The parent closes its write ends after
  // spawning, so each read end reports end of file once the child's copies close.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = -1;
  auto args = Argv(argv);
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms timeout lets the loop recheck the deadline even while the child is silent.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too: read then returns 0 and that stream is retired, so a closed pipe ends
      // the wait.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // The child may outlive its pipes or the deadline; after 5 s it gets SIGKILL and the status
  // becomes -1.
  if (WaitExit(pid, std::chrono::seconds(5), &result.status) != 0) {
    ::kill(pid, SIGKILL);
    int ignored;
    WaitExit(pid, std::chrono::seconds(5), &ignored);
    result.status = -1;
  }
  return result;
}

Background::Background(const std::vector<std::string>& argv, const std::string& logFile, uid_t user) {
  auto args = Argv(argv);
  // With no user given, posix_spawn suffices; descriptor 1 opens the log and is copied onto 2, so
  // both streams share one truncated file.
  if (user == static_cast<uid_t>(-1)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  // posix_spawn cannot change the user: fork, and only async-signal-safe
  // calls before exec.
  pid_ = ::fork();
  // In the parent, or when fork failed and left pid_ at -1, the constructor returns here; what
  // follows runs only in the child.
  if (pid_ != 0) return;
  int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ::_exit(127);
  // Groups are changed before the user, since after setuid the process could no longer change
  // them; the same number serves as uid and gid.
  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(127);
  ::execve(args[0], args.data(), environ);
  ::_exit(127);
}

Background::~Background() {
  if (pid_ > 0 && Running()) Stop(SIGKILL, std::chrono::seconds(5));
}

int Background::Stop(int signal, std::chrono::seconds timeout) {
  // A child already reaped, or never started, is not signalled; the stored status is returned.
  if (pid_ <= 0) return status_;
  ::kill(pid_, signal);
  if (WaitExit(pid_, timeout, &status_) != 0) {
    ::kill(pid_, SIGKILL);
    int ignored;
    WaitExit(pid_, std::chrono::seconds(5), &ignored);
    status_ = -1;
  }
  // Reset so that the destructor and later calls leave alone a pid the system may reuse.
  pid_ = -1;
  return status_;
}

bool Background::Running() {
  if (pid_ <= 0) return false;
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  // Reaping here records the exit status, which a later Stop returns.
  if (done == pid_) {
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    pid_ = -1;
    return false;
  }
  return true;
}

bool CanRunAs(uid_t uid, const std::string& program) {
  // Without root no user change is possible, so the answer is only whether we already are uid;
  // program is not checked.
  if (::geteuid() != 0) return ::geteuid() == uid;
  pid_t pid = ::fork();
  if (pid < 0) return false;
  // The switch is tried in a throwaway child so that this process keeps its own identity; the exit
  // code carries the answer.
  if (pid == 0) {
    bool became = ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
    ::_exit(became && (program.empty() || ::access(program.c_str(), X_OK) == 0) ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int FreePort() {
  // Below the kernel's ephemeral range (32768 and up): a port handed out here
  // is not taken meanwhile by some client's outgoing connection, as one the
  // kernel picked would be.
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> range(20000, 32000);
  for (;;) {
    // Binding to INADDR_ANY without listening only shows the port is unused at that moment; taken
    // ports just draw another.
    int port = range(random);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return port;
  }
}

bool WaitForPath(const std::string& path, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  struct stat info;
  while (::stat(path.c_str(), &info) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // ofstream reports failures through its state, not exceptions, so the state is checked after
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testing_support
