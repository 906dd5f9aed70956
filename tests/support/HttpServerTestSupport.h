#pragma once
// Shared by the configuration server tests: a fake agent, a thread-safe log
// recorder and raw HTTP over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "fsconfig/IConfigurationDocuments.h"

namespace http_test {

// What the server asked of the agent, with the thread each call ran on.
class FakeDocuments : public qv_videointercom::IConfigurationDocuments {
 public:
  struct Call {
    std::string text;
    std::thread::id thread;
  };

  std::string SofiaConfig() override { return Record("SofiaConfig", "<sofia/>"); }
  std::string SipUser(const std::string& aor) override {
    return Record("SipUser " + aor,
                  "<user aor=\"" + aor + "\"><param name=\"a1-hash\" value=\"0123abcd\"/></user>");
  }
  std::optional<std::string> SipUserNow(const std::string& aor) override {
    std::optional<std::string> now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now = now_;
    }
    if (!now) return std::nullopt;
    return Record("SipUserNow " + aor, *now);
  }
  std::string Gateways(const std::string& profile) override {
    return Record("Gateways " + profile, "<gateways profile=\"" + profile + "\"/>");
  }
  void DoorStationSnapshot(const std::string& fromAor,
                           std::function<void(const std::string&)> ready) override {
    ready(Record("DoorStationSnapshot " + fromAor, snapshot_));
  }
  std::string Dialplan(const qv_videointercom::FormFields& fields, const std::string& snapshotUrl) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dialplan_fields_ = fields;
    }
    auto to = fields.find("variable_sip_to_user");
    return Record("Dialplan " + (to == fields.end() ? std::string() : to->second) + " " + snapshotUrl,
                  "<dialplan snapshot=\"" + snapshotUrl + "\"/>");
  }
  std::function<std::string()> PrepareAcl() override {
    Record("PrepareAcl", "");
    return [this, hook = acl_job_hook_] {
      if (hook) hook();
      return Record("AclJob", "<acl/>");
    };
  }
  void SetSipProxyIP(const std::string& address) override { Record("SetSipProxyIP " + address, ""); }

  void SetSnapshot(const std::string& url) { snapshot_ = url; }
  // What SipUserNow answers from now on; nothing sends lookups to the queue.
  void SetSipUserNow(std::optional<std::string> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::move(answer);
  }
  // Runs at the start of every access-list job, on the job's thread.
  void SetAclJobHook(std::function<void()> hook) { acl_job_hook_ = std::move(hook); }
  // Every producer throws from now on.
  void FailWith(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = what;
  }

  // The fields the last dialplan was made from.
  qv_videointercom::FormFields DialplanFields() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dialplan_fields_;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> CallTexts() const {
    std::vector<std::string> texts;
    for (const Call& call : Calls()) texts.push_back(call.text);
    return texts;
  }
  // Waits (real time, bounded) until a call of that text was made.
  bool WaitForCall(const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const Call& call : calls_) {
        if (call.text == text) return true;
      }
      return false;
    });
  }

 private:
  std::string Record(const std::string& text, const std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({text, std::this_thread::get_id()});
    changed_.notify_all();
    if (!failure_.empty() && text.rfind("SetSipProxyIP", 0) != 0) {
      throw std::runtime_error(failure_);
    }
    return answer;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::string failure_;
  std::string snapshot_;
  std::optional<std::string> now_;
  qv_videointercom::FormFields dialplan_fields_;
  std::function<void()> acl_job_hook_;
};

// Records what the agent's logger writes while it is alive; safe to read
// while other threads log.
class LogRecorder {
 public:
  LogRecorder() : logger_(log4cplus::Logger::getInstance("intercom_nl")), appender_(new Sink) {
    logger_.addAppender(appender_);
  }
  ~LogRecorder() { logger_.removeAppender(appender_); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> Lines() const { return sink().Lines(); }
  int Count(const std::string& text) const {
    int count = 0;
    for (const std::string& line : Lines()) count += line.find(text) != std::string::npos;
    return count;
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return sink().WaitFor(text, timeout);
  }

 private:
  struct Sink : log4cplus::Appender {
    ~Sink() override { destructorImpl(); }
    void close() override {}
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(event.getMessage());
      changed.notify_all();
    }
    std::vector<std::string> Lines() const {
      std::lock_guard<std::mutex> lock(mutex);
      return lines;
    }
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, timeout, [&] {
        for (const std::string& line : lines) {
          if (line.find(text) != std::string::npos) return true;
        }
        return false;
      });
    }
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> lines;
  };
  const Sink& sink() const { return static_cast<const Sink&>(*appender_); }

  log4cplus::Logger logger_;
  log4cplus::SharedAppenderPtr appender_;
};

// A TCP socket connecting to the server on loopback, from |source| (any
// loopback address when empty); non-blocking ones may still be connecting.
inline int ConnectFrom(int port, const std::string& source, bool nonBlocking = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One TCP connection to the server, from a chosen loopback address.
class RawConnection {
 public:
  explicit RawConnection(int port, const std::string& source = "127.0.0.1")
      : fd_(ConnectFrom(port, source)), connected_(fd_ >= 0) {
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // True once the server has closed or reset the connection.
  bool Closed() const {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
  // Everything the server sends until it closes the connection.
  std::string ReadAll() {
    std::string received;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
      received.append(buffer, static_cast<std::size_t>(n));
    return received;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// "POST / HTTP/1.1" with the given extra header lines and body.
inline std::string PostText(const std::string& body, const std::string& headers = "",
                            const std::string& userAgent = "freeswitch-xml/1.0") {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + userAgent +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// The status code of a raw HTTP response; 0 when there is none.
inline int StatusOf(const std::string& response) {
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return 0;
  return std::atoi(response.c_str() + 9);
}

inline std::string BodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace http_test
