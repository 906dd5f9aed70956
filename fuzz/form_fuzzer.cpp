// The form body of a configuration request, as mod_xml_curl posts it, sent to
// the real configuration server over loopback (one server for the whole run,
// one kept-alive connection) with a recording agent behind it. Whatever the
// body, the server answers with a whole response of an expected status, and
// no field it hands to the agent holds a NUL byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzCheck.h"
#include "fsconfig/HttpServer.h"
#include "fsconfig/IConfigurationDocuments.h"
#include "kestrin/Clock.h"
#include "kestrin/WorkQueue.h"

namespace {

using qv_videointercom::FormFields;
using qv_videointercom::HttpServer;

void CheckText(const std::string& where, const std::string& text) {
  if (text.find('\0') != std::string::npos) fuzzing::Fail("a NUL byte reached the agent in " + where);
}

// Answers every document and checks what it is given.
class Documents : public qv_videointercom::IConfigurationDocuments {
 public:
  std::string SofiaConfig() override { return "<configuration name=\"sofia.conf\"/>"; }
  std::string SipUser(const std::string& aor) override {
    CheckText("a user", aor);
    return "<user/>";
  }
  std::string Gateways(const std::string& profile) override {
    CheckText("a profile", profile);
    return "<gateways/>";
  }
  void DoorStationSnapshot(const std::string& fromAor,
                           std::function<void(const std::string&)> ready) override {
    CheckText("a caller", fromAor);
    ready("");
  }
  std::string Dialplan(const FormFields& fields, const std::string&) override {
    for (const auto& [name, value] : fields) {
      CheckText("a field name", name);
      CheckText("field " + name, value);
    }
    return "<context name=\"default\"/>";
  }
  std::function<std::string()> PrepareAcl() override {
    return [] { return std::string("<configuration name=\"acl.conf\"/>"); };
  }
  void SetSipProxyIP(const std::string&) override {}
};

class Server {
 public:
  Server() {
    fuzzing::QuietLogging();
    queue_.StartThread("fuzz.queue");
    server_ = HttpServer::Create(documents_, queue_, clock_, {0, "", HttpServer::Settings().limits});
    if (!server_->start()) fuzzing::Fail("the configuration server does not start");
  }
  ~Server() {
    Close();
    server_->stop();
    queue_.Stop();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The whole response to |request|; empty when the server closed without one.
  std::string Exchange(const std::string& request) {
    if (fd_ < 0) Connect();
    if (!Send(request)) {
      // The server closed the kept-alive connection; once more on a new one.
      Close();
      Connect();
      if (!Send(request)) fuzzing::Fail("cannot send to the configuration server");
    }
    std::string response = ReadResponse();
    if (response.empty()) {
      Close();
      Connect();
      if (Send(request)) response = ReadResponse();
    }
    if (response.find("\r\nConnection: close", 0) != std::string::npos) Close();
    return response;
  }

 private:
  void Connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // No TIME_WAIT per connection over millions of inputs.
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Millions of short connections can use up the loopback's ports for a
    // moment (TIME_WAIT of the server's side): wait for one, within reason.
    for (int attempt = 0; ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
         ++attempt) {
      if (attempt == 200)
        fuzzing::Fail(std::string("cannot connect to the configuration server: ") + std::strerror(errno));
      ::close(fd_);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Headers, then Content-Length bytes of body.
  std::string ReadResponse() {
    std::string response;
    char buffer[8192];
    std::size_t headerEnd = std::string::npos;
    std::size_t total = std::string::npos;
    while (total == std::string::npos || response.size() < total) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return total == std::string::npos ? std::string() : response;
      response.append(buffer, static_cast<std::size_t>(n));
      if (headerEnd == std::string::npos && (headerEnd = response.find("\r\n\r\n")) != std::string::npos) {
        const std::size_t length = Find(response.substr(0, headerEnd), "\r\ncontent-length:");
        if (length == std::string::npos) fuzzing::Fail("a response without Content-Length:\n" + response);
        total = headerEnd + 4 + std::strtoull(response.c_str() + length + 17, nullptr, 10);
      }
    }
    return response;
  }
  static std::size_t Find(const std::string& text, const std::string& lower) {
    std::string folded = text;
    for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return folded.find(lower);
  }

  qv::Clock clock_;
  qv::WorkQueue queue_;
  std::shared_ptr<Documents> documents_ = std::make_shared<Documents>();
  std::shared_ptr<HttpServer> server_;
  int fd_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  const std::string body = fuzzing::Text(data, size);
  const std::string request =
      "POST /fsapi HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: freeswitch-xml/1.0\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string response = server.Exchange(request);
  if (response.empty()) fuzzing::Fail("the server closed without an answer");
  const std::string status = response.substr(0, response.find("\r\n"));
  if (status != "HTTP/1.1 200 OK" && status.rfind("HTTP/1.1 400 ", 0) != 0 &&
      status.rfind("HTTP/1.1 413 ", 0) != 0)
    fuzzing::Fail("an unexpected answer: " + status);
  return 0;
}
