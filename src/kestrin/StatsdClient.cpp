/*
 * Sends statsd metric lines over one UDP socket that the constructor resolves and connects once;
 * Value and Event only build the text and hand it to Send, which shares that socket under a mutex.
 * When setup fails, the socket stays at -1 and setup_error_ keeps the reason, which every later
 * Send returns.
 */
#include "kestrin/StatsdClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

StatsdClient::StatsdClient(const std::string& endpoint) {
  // The split is at the last colon, so an IPv6 literal keeps its own colons: "::1:8125" gives host
  // "::1" and port "8125".
  auto colon = endpoint.rfind(':');
  if (colon == std::string::npos) {
    setup_error_ = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // The port must be digits; a service name fails resolution and is reported as
  // address_not_available.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* result = nullptr;
  std::string host = endpoint.substr(0, colon);
  std::string port = endpoint.substr(colon + 1);
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0 || !result) {
    setup_error_ = boost::system::errc::make_error_code(boost::system::errc::address_not_available);
    return;
  }
  // Only the first resolved address is tried. The socket is non-blocking, so a send never waits on
  // a full buffer.
  socket_ = ::socket(result->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0 || ::connect(socket_, result->ai_addr, result->ai_addrlen) != 0) {
    // errno is read before close, which could overwrite it.
    setup_error_ = boost::system::error_code(errno, boost::system::system_category());
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  freeaddrinfo(result);
}

StatsdClient::~StatsdClient() {
  if (socket_ >= 0) ::close(socket_);
}

std::string StatsdClient::FormatValue(const std::string& ns, const std::string& name,
                                      const std::string& value) {
  // FormatValue("door", "state", "open") gives "door.state:open|s".
  return ns + "." + name + ":" + value + "|s";
}

std::string StatsdClient::FormatEvent(const std::string& source, const std::string& name,
                                      const std::string& text) {
  // The lengths are byte counts of title and text: source "vi", name "Boot", text "ok" gives
  // "_e{4,2}:Boot|ok|#source:vi".
  return "_e{" + std::to_string(name.size()) + "," + std::to_string(text.size()) + "}:" + name + "|" + text +
         "|#source:" + source;
}

boost::system::error_code StatsdClient::Value(const std::string& ns, const std::string& name,
                                              const std::string& value) {
  return Send(FormatValue(ns, name, value));
}

boost::system::error_code StatsdClient::Event(const std::string& source, const std::string& name,
                                              const std::string& text) {
  return Send(FormatEvent(source, name, text));
}

boost::system::error_code StatsdClient::Send(const std::string& line) {
  // The lock serialises use of the shared socket and keeps the errno read after send tied to this
  // call.
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ < 0) return setup_error_;
  ssize_t sent = ::send(socket_, line.data(), line.size(), MSG_NOSIGNAL);
  // A connected UDP socket reports a datagram an earlier one found no
  // listener for on the next send, which itself never left: a collector that
  // was away or came up late must not cost this metric.
  if (sent < 0 && errno == ECONNREFUSED) sent = ::send(socket_, line.data(), line.size(), MSG_NOSIGNAL);
  // Success is an empty error code; a short send is not checked.
  if (sent < 0) return boost::system::error_code(errno, boost::system::system_category());
  return {};
}

}  // namespace qv
