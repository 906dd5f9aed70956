/*
 * Test helpers for the ESL tests: fixture files read from the source tree, a loopback TCP client
 * that buffers what it receives and reads against deadlines, a loopback listener, and an HTTP
 * server on its own thread that records every request and answers each with the same status and
 * body. The server thread shares only the request list and the connection count with callers, both
 * under mutex_. The destructor stops it by writing to an eventfd that the thread polls.
 */
#include "support/EslTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace esltest {
namespace {

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Clamped at 0: a passed deadline makes poll return at once, where a negative timeout would make
  // it wait forever.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::chrono::steady_clock::time_point In(int ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

int ListenLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // Port 0 lets the kernel choose; getsockname reports the port it chose.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::string ReadData(const std::string& relative) {
  const std::string path = std::string(INTERCOM_SOURCE_DIR) + "/tests/unit/esl/data/" + relative;
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string CaptureJson(const std::string& capture) {
  const size_t end = capture.find("\n\n");
  // A capture is a header block, a blank line, then the JSON. For "A: b", a blank line and "{}",
  // the result is "{}"; without a blank line it is empty.
  return end == std::string::npos ? "" : capture.substr(end + 2);
}

TestSocket::~TestSocket() {
  Close();
}

TestSocket::TestSocket(TestSocket&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)), peer_closed_(other.peer_closed_) {
  // The moved-from socket gives up its descriptor so that its destructor does not close it.
  other.fd_ = -1;
}

TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    pending_ = std::move(other.pending_);
    peer_closed_ = other.peer_closed_;
    other.fd_ = -1;
  }
  return *this;
}

TestSocket TestSocket::ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    return TestSocket(fd);
  if (fd >= 0) ::close(fd);
  return TestSocket();
}

void TestSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TestSocket::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // a failed send rather than a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool TestSocket::Fill(int timeout_ms) {
  if (fd_ < 0 || peer_closed_) return false;
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, timeout_ms) <= 0) return false;
  char buffer[64 * 1024];
  const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
  // A zero-byte read or an error marks the peer closed for good, and every later Fill returns
  // false at once.
  if (n <= 0) {
    peer_closed_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<size_t>(n));
  return true;
}

std::string TestSocket::Read(size_t count, int timeout_ms) {
  const auto deadline = In(timeout_ms);
  // Stops at |count| buffered bytes, at the deadline or when the peer closes. Fewer bytes than
  // |count| may come back, and any beyond |count| stay buffered.
  while (pending_.size() < count && Fill(RemainingMs(deadline))) {
  }
  const std::string out = pending_.substr(0, count);
  pending_.erase(0, out.size());
  return out;
}

std::string TestSocket::ReadUntil(const std::function<bool(const std::string&)>& done, int timeout_ms) {
  const auto deadline = In(timeout_ms);
  while (!done(pending_) && Fill(RemainingMs(deadline))) {
  }
  std::string out;
  // Hands back the whole buffer, whether |done| held or time ran out, including any bytes past the
  // point |done| needed.
  out.swap(pending_);
  return out;
}

bool TestSocket::WaitClosed(int timeout_ms) {
  const auto deadline = In(timeout_ms);
  while (Fill(RemainingMs(deadline))) pending_.clear();
  return peer_closed_;
}

TestListener::TestListener() {
  fd_ = ListenLoopback(&port_);
}

TestListener::~TestListener() {
  if (fd_ >= 0) ::close(fd_);
}

TestSocket TestListener::Accept(int timeout_ms) {
  pollfd pfd{fd_, POLLIN, 0};
  // A timeout gives a default-constructed socket.
  if (::poll(&pfd, 1, timeout_ms) <= 0) return TestSocket();
  return TestSocket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

CaptureHttpServer::CaptureHttpServer(std::string status, std::string body)
    : status_(std::move(status)), body_(std::move(body)) {
  listen_fd_ = ListenLoopback(&listener_port_);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // The thread is started last, once both descriptors it polls exist.
  thread_ = std::thread(&CaptureHttpServer::Run, this);
}

CaptureHttpServer::~CaptureHttpServer() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof(one));
  // Joined before the descriptors are closed, so Run never polls a closed one.
  thread_.join();
  ::close(stop_fd_);
  ::close(listen_fd_);
}

std::vector<std::string> CaptureHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int CaptureHttpServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

void CaptureHttpServer::Run() {
  struct Peer {
    int fd;
    std::string input;
  };
  std::vector<Peer> peers;
  while (true) {
    // fds[0] is the stop eventfd, fds[1] the listener and fds[i + 2] belongs to peers[i]. The list
    // is rebuilt each round from the peers still open.
    std::vector<pollfd> fds = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const auto& peer : peers) fds.push_back({peer.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents & POLLIN) break;
    for (size_t i = 0; i < peers.size(); ++i) {
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Peer& peer = peers[i];
      char buffer[16 * 1024];
      const ssize_t n = ::recv(peer.fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        ::close(peer.fd);
        peer.fd = -1;
        // Closed peers are marked with -1 and erased only after the loop, which keeps peers and
        // fds aligned by index.
        continue;
      }
      peer.input.append(buffer, static_cast<size_t>(n));
      // Handles every complete request in the buffer, so pipelined requests each get a reply.
      while (true) {
        const size_t head_end = peer.input.find("\r\n\r\n");
        if (head_end == std::string::npos) break;
        size_t length = 0;
        const std::string head = peer.input.substr(0, head_end + 2);
        for (size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
          if (strncasecmp(head.c_str() + pos + 2, "Content-Length:", 15) == 0) {
            // pos + 17 skips the CRLF and the 15 characters of the header name. For a head ending
            // in Content-Length: 5 followed by the body "hello", length is 5 and the request taken
            // is head_end + 4 + 5 bytes.
            length = std::stoul(head.substr(pos + 17));
          }
        }
        if (peer.input.size() < head_end + 4 + length) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(peer.input.substr(0, head_end + 4 + length));
        }
        peer.input.erase(0, head_end + 4 + length);
        const std::string reply = "HTTP/1.1 " + status_ + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                                  std::to_string(body_.size()) + "\r\n\r\n" + body_;
        [[maybe_unused]] const ssize_t sent = ::send(peer.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    peers.erase(std::remove_if(peers.begin(), peers.end(), [](const Peer& p) { return p.fd < 0; }),
                peers.end());
    // Accepted after the erase, so a new peer is first polled in the next round.
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        peers.push_back({fd, ""});
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
      }
    }
  }
  for (const auto& peer : peers) ::close(peer.fd);
}

}  // namespace esltest
