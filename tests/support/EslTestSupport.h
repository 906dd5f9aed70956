#pragma once
// Helpers of the esl client's and fsemu's tests: the captured fixtures, and
// plain loopback sockets for playing the other side byte for byte.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace esltest {

// A file under tests/unit/esl/data, e.g. "esl/events/0002-STARTUP.raw".
std::string ReadData(const std::string& relative);
// The JSON of a captured event message: what follows its header block.
std::string CaptureJson(const std::string& capture);

class TestSocket {
 public:
  explicit TestSocket(int fd = -1) : fd_(fd) {}
  ~TestSocket();
  TestSocket(TestSocket&& other) noexcept;
  TestSocket& operator=(TestSocket&& other) noexcept;

  static TestSocket ConnectTo(int port);

  bool Valid() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Exactly |count| bytes, or fewer when the peer closed or time ran out.
  std::string Read(size_t count, int timeout_ms);
  // Everything received until |done| holds for it, the peer closes or time
  // runs out.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done, int timeout_ms);
  // True when the peer closed within the time; what came before is dropped.
  bool WaitClosed(int timeout_ms);
  bool PeerClosed() const { return peer_closed_; }
  void Close();

 private:
  bool Fill(int timeout_ms);

  int fd_;
  std::string pending_;
  bool peer_closed_ = false;
};

class TestListener {
 public:
  TestListener();  // 127.0.0.1, a free port
  ~TestListener();
  int Port() const { return port_; }
  TestSocket Accept(int timeout_ms);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An HTTP server that records each request's bytes and answers every one
// with the same status and body, keeping connections open as HTTP/1.1
// allows, so a client that reused one would be seen doing it.
class CaptureHttpServer {
 public:
  explicit CaptureHttpServer(std::string status = "200 OK",
                             std::string body = "<document type=\"freeswitch/xml\"></document>");
  ~CaptureHttpServer();
  int Port() const { return listener_port_; }
  std::vector<std::string> Requests() const;
  int Connections() const;

 private:
  void Run();

  std::string status_;
  std::string body_;
  int listen_fd_ = -1;
  int listener_port_ = 0;
  int stop_fd_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace esltest
