#include "ControlProtocol.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "kestrin/Clock.h"
#include "kestrin/XmlNode.h"

namespace intercom_control {
namespace {

// A request waits behind the agent's other work; generous, but bounded.
constexpr int kAnswerTimeoutMs = 60000;

// The client's side: the daemon may answer and close before it read the
// whole request (turning a client away); what it wrote still counts, and the
// reset that follows ends the answer.
void ReadAnswer(int fd, std::string* out) {
  char buffer[8192];
  auto deadline = qv::Clock::RealNow() + std::chrono::milliseconds(kAnswerTimeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - qv::Clock::RealNow());
    pollfd p{fd, POLLIN, 0};
    int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out->append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool MakeAddress(const std::string& path, sockaddr_un* address, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    if (error) *error = "control socket path is empty or too long: " + path;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

int Connect(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address, nullptr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool InUse(const std::string& path) {
  int fd = Connect(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool CheckPath(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!MakeAddress(path, &address, error)) return false;
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
    if (error) *error = "control socket path " + path + " exists and is not a socket";
    return false;
  }
  return true;
}

std::string ReplyAnswer(const std::string& xml) {
  return "REPLY\n" + xml + "\n";
}
std::string NoReplyAnswer() {
  return "NOREPLY\n";
}
std::string ErrorAnswer(const std::string& text) {
  // One line, whatever the text quotes from the request.
  std::string line = text;
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return "ERROR " + line + "\n";
}

bool ParseAnswer(const std::string& text, Answer* answer) {
  auto newline = text.find('\n');
  if (newline == std::string::npos) return false;
  const std::string status = text.substr(0, newline);
  const std::string rest = text.substr(newline + 1);
  if (status == "NOREPLY" && rest.empty()) {
    answer->kind = Answer::kNoReply;
    answer->text.clear();
    return true;
  }
  if (status.rfind("ERROR ", 0) == 0 && rest.empty()) {
    answer->kind = Answer::kError;
    answer->text = status.substr(6);
    return true;
  }
  if (status != "REPLY" || rest.empty() || rest.back() != '\n') return false;
  answer->kind = Answer::kReply;
  answer->text = rest.substr(0, rest.size() - 1);
  // A reply is one XML document (empty for none); a cut-off one does not parse.
  if (answer->text.empty()) return true;
  auto doc = qv::CreateXmlDocument(answer->text);
  return doc && doc->GetRoot();
}

bool IsDtmf(const std::string& tones) {
  return !tones.empty() && tones.find_first_not_of("0123456789ABCD*#") == std::string::npos;
}

namespace {

std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : std::to_string(uid);
}

// Who may connect to the socket |path| that refused us, and how to be one
// of them: its owner (intercomd's user) and root, unless its mode lets a
// group in too. Where the socket cannot even be looked at, its directory's
// owner.
std::string WhoMayConnect(const std::string& path) {
  struct stat info {};
  std::string what = "the socket";
  std::string where = path;
  if (::stat(path.c_str(), &info) != 0) {
    where = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    if (where.empty() || ::stat(where.c_str(), &info) != 0)
      return "only root and intercomd's user may use it";
    what = "its directory " + where;
  }
  std::string who = info.st_uid == 0 ? "root" : "root and user " + UserName(info.st_uid);
  if (info.st_mode & S_IWGRP) {
    const group* entry = ::getgrgid(info.st_gid);
    who += " and the members of group " + (entry ? std::string(entry->gr_name) : std::to_string(info.st_gid));
  }
  return what + " lets in only " + who + ": run intercomctl as one of them (e.g. with sudo)";
}

}  // namespace

bool ControlRequest(const std::string& path, const std::string& request, Answer* answer, std::string* error) {
  int fd = Connect(path);
  if (fd < 0) {
    const int why = errno;
    if (error) {
      *error = "cannot connect to " + path + ": " + std::strerror(why);
      *error += why == EACCES || why == EPERM ? "; " + WhoMayConnect(path) : " (is intercomd running?)";
    }
    return false;
  }
  std::string text;
  if (WriteAll(fd, request)) ::shutdown(fd, SHUT_WR);
  ReadAnswer(fd, &text);
  ::close(fd);
  if (text.empty()) {
    if (error)
      *error = "no answer from intercomd on " + path + " (the request may or may not have been carried out)";
    return false;
  }
  if (!ParseAnswer(text, answer)) {
    if (error) *error = "incomplete or garbled answer from " + path;
    return false;
  }
  return true;
}

}  // namespace intercom_control
