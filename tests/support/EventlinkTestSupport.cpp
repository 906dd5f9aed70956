#include "support/EventlinkTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <log4cplus/spi/loggingevent.h>

#include "esl/EventType.h"
#include "fsemu/EventEncoder.h"

namespace eventlink_test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string SampleMessage(const std::string& file) {
  // The captures live with the event socket client's tests.
  const std::string path = std::string(INTERCOM_SOURCE_DIR) + "/tests/unit/esl/data/esl/events/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing capture: " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string SampleJson(const std::string& file) {
  const std::string message = SampleMessage(file);
  const size_t end = message.find("\n\n");
  if (end == std::string::npos) throw std::runtime_error("not a captured message: " + file);
  return message.substr(end + 2);
}

std::string Json(const esl::HeaderList& headers, const std::string& body) {
  esl::HeaderList all = headers;
  if (!body.empty()) all.emplace_back("Content-Length", std::to_string(body.size()));
  return fsemu::EncodeJson(all, body);
}

std::unique_ptr<esl::Event> JsonMessage(const std::string& json) {
  auto message = std::make_unique<esl::Event>(esl::EventType::SOCKET_DATA);
  message->AddHeader("Content-Length", std::to_string(json.size()));
  message->AddHeader("Content-Type", "text/event-json");
  message->SetBody(json);
  return message;
}

class LogCapture::Recorder : public log4cplus::Appender {
 public:
  ~Recorder() override { destructorImpl(); }
  void close() override {}

  std::vector<std::pair<int, std::string>> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(event.getLogLevel(), event.getMessage());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

LogCapture::LogCapture() : logger_(log4cplus::Logger::getInstance("intercom_nl")), appender_(new Recorder) {
  old_level_ = logger_.getLogLevel();
  logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  logger_.addAppender(appender_);
}

LogCapture::~LogCapture() {
  logger_.removeAppender(appender_);
  logger_.setLogLevel(old_level_);
}

int LogCapture::Count(const std::string& text) const {
  const auto lines = static_cast<const Recorder&>(*appender_).Lines();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&text](const std::pair<int, std::string>& line) {
        return line.second.find(text) != std::string::npos;
      }));
}

std::vector<std::string> LogCapture::Warnings() const {
  std::vector<std::string> lines;
  for (const auto& line : static_cast<const Recorder&>(*appender_).Lines()) {
    if (line.first >= log4cplus::WARN_LOG_LEVEL) lines.push_back(line.second);
  }
  return lines;
}

StatsdSink::StatsdSink(int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof(address);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot bind a UDP socket");
  }
  port_ = ntohs(address.sin_port);
}

StatsdSink::~StatsdSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> StatsdSink::Take() {
  std::vector<std::string> datagrams;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) break;
    datagrams.emplace_back(buffer, static_cast<size_t>(n));
  }
  return datagrams;
}

namespace {

int UnusedPort(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

int ClosedPort() {
  return UnusedPort(SOCK_STREAM);  // bound, never listened: connections are refused
}

int ClosedUdpPort() {
  return UnusedPort(SOCK_DGRAM);
}

}  // namespace eventlink_test
