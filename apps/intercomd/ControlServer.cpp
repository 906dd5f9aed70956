#include "ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "kestrin/Clock.h"
#include "kestrin/System.h"
#include "kestrin/Thread.h"

namespace intercomd {

using intercom_control::CheckPath;
using intercom_control::ErrorAnswer;
using intercom_control::InUse;
using intercom_control::kMaxRequest;
using intercom_control::MakeAddress;
using intercom_control::WriteAll;

namespace {

constexpr int kClientTimeoutMs = 5000;

// Reads until the peer closes, within one time limit for the whole request
// and a size limit: a client that trickles bytes cannot hold the server.
// Gives up as soon as |wake| (when given) becomes readable.
bool ReadAll(int fd, std::string* out, int timeoutMs, int wake) {
  char buffer[8192];
  auto deadline = qv::Clock::RealNow() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - qv::Clock::RealNow());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = ::poll(p, wake >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wake >= 0 && p[1].revents)) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<std::size_t>(n));
    if (out->size() > kMaxRequest) return false;
  }
}

}  // namespace

ControlServer::ControlServer(Handler handler) : handler_(std::move(handler)) {}

ControlServer::~ControlServer() {
  Stop();
}

bool ControlServer::Start(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!CheckPath(path, error) || !MakeAddress(path, &address, error)) return false;
  if (InUse(path)) {
    if (error) *error = "control socket " + path + " is in use by another intercomd";
    return false;
  }
  ::unlink(path.c_str());  // a stale socket of a process that is gone (CheckPath made sure)
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    if (error) *error = std::string("cannot create the control socket: ") + std::strerror(errno);
    return false;
  }
  // Created 0600 from the start: no window in which others could connect.
  mode_t old = ::umask(0177);
  int bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(old);
  if (bound != 0 || ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    if (error) *error = "cannot listen on control socket " + path + ": " + std::strerror(errno);
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  path_ = path;
  running_ = true;
  try {
    thread_ = qv::Thread("intercomd.ctl", [this] { Serve(); });
  } catch (const std::system_error& e) {
    if (error) *error = std::string("cannot start the control thread: ") + e.what();
    running_ = false;
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  return true;
}

void ControlServer::Stop() {
  if (!running_.exchange(false)) return;
  (void)!::write(wake_[1], "x", 1);
  thread_.Join();
  // Requests still being read are cut off; those read are answered.
  for (auto& session : sessions_) session->thread.Join();
  sessions_.clear();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listener_ = wake_[0] = wake_[1] = -1;
  struct stat existing;
  if (::lstat(path_.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path_.c_str());
}

void ControlServer::JoinFinishedSessions() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (!(*it)->done) {
      ++it;
      continue;
    }
    (*it)->thread.Join();
    it = sessions_.erase(it);
  }
}

void ControlServer::Serve() {
  while (running_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // A client that does not read its answer cannot block its thread for long.
    timeval sendLimit{kClientTimeoutMs / 1000, 0};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    JoinFinishedSessions();
    if (sessions_.size() >= kMaxClients) {
      WriteAll(client, ErrorAnswer("too many control clients at once; try again"));
      ::close(client);
      continue;
    }
    auto session = std::make_unique<Session>();
    Session* raw = session.get();
    try {
      raw->thread = qv::Thread("intercomd.client", [this, raw, client] {
        // Closed and marked done however the session ends, so the
        // listener can reap it.
        struct Finish {
          Session* session;
          int fd;
          ~Finish() {
            ::close(fd);
            session->done = true;
          }
        } finish{raw, client};
        HandleClient(client);
      });
    } catch (const std::system_error&) {
      WriteAll(client, ErrorAnswer("intercomd cannot take another client now; try again"));
      ::close(client);
      continue;
    }
    sessions_.push_back(std::move(session));
  }
}

void ControlServer::HandleClient(int client) {
  std::string request;
  if (!ReadAll(client, &request, kClientTimeoutMs, wake_[0])) {
    WriteAll(client,
             ErrorAnswer(running_ ? "request too large, unterminated or too slow" : "intercomd is stopping"));
    return;
  }
  // Connected and gone without a word: someone checking that we are here.
  if (request.empty()) return;
  WriteAll(client, handler_(request));
}

}  // namespace intercomd
