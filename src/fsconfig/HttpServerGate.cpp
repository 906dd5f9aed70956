#include "fsconfig/HttpServerGate.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fsconfig/HttpServer.h"
#include "fsconfig/HttpServerPeers.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"
#include "kestrin/Thread.h"

namespace qv_videointercom {
namespace {

// Enough for any request line FreeSWITCH sends; a longer one is left to
// libmicrohttpd, which answers it.
constexpr std::size_t kPeekBytes = 8192;
// Empty lines a client may send before its request line.
constexpr int kMaxEmptyLines = 2;
// The gate looks at its deadlines at least this often.
constexpr int kTickMillis = 1000;
// Connections accepted at a time: the gate looks at what the others sent in
// between, or a peer that reconnects as fast as its connections make way
// would keep it accepting while a request line nobody looks at waits.
constexpr int kAcceptBatch = 32;
// After running out of descriptors, the gate tries to accept again after this.
constexpr auto kAcceptPause = std::chrono::seconds(1);
// A peer at its limit gets room by losing its oldest connection that has not
// sent a whole request line, at once, or else its oldest one that has been
// receiving the rest of its request for this long: FreeSWITCH sends its
// request at once, so neither is FreeSWITCH's unless others of its address
// keep opening connections faster than it sends.
constexpr auto kEvictAfter = std::chrono::seconds(1);
// Descriptors left to the rest of the process (event socket, files, cloud).
constexpr rlim_t kReservedDescriptors = 64;
constexpr unsigned kMaxConnections = 1024;
constexpr unsigned kMinConnections = 16;

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Visible ASCII, and bytes above it, which libmicrohttpd passes on.
bool IsTargetChar(unsigned char c) {
  return c > 0x20 && c != 0x7F;
}

// The peer address without its port: what the per-address limit counts.
std::string AddressKey(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address).sin_addr;
    return std::string(reinterpret_cast<const char*>(&in), sizeof in);
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    return std::string(reinterpret_cast<const char*>(&in6), sizeof in6);
  }
  return {};
}

// Whether what |bytes| (all the gate looks at, or less) begin with is settled:
// handed over when it is a whole request line or fills the look, answered 400
// when it cannot become one.
bool Settled(std::string_view bytes) {
  return bytes.size() == kPeekBytes || CheckRequestLine(bytes) != RequestLineCheck::kIncomplete;
}

// Whether the bytes waiting on |fd| settle it: its notice is waiting to be
// handled, it is not dawdling.
bool SettledSocket(int fd) {
  char bytes[kPeekBytes];
  const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && Settled(std::string_view(bytes, static_cast<std::size_t>(n)));
}

}  // namespace

RequestLineCheck CheckRequestLine(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (int empty = 0;; ++empty) {
    if (i < n && bytes[i] == '\n') {
      i += 1;
    } else if (i < n && bytes[i] == '\r') {
      if (i + 1 == n) return RequestLineCheck::kIncomplete;
      if (bytes[i + 1] != '\n') return RequestLineCheck::kInvalid;
      i += 2;
    } else {
      break;
    }
    if (empty == kMaxEmptyLines) return RequestLineCheck::kInvalid;
  }
  // method SP request-target SP
  for (auto accepts : {&IsTokenChar, &IsTargetChar}) {
    const std::size_t start = i;
    while (i < n && accepts(static_cast<unsigned char>(bytes[i]))) ++i;
    if (i == n) return RequestLineCheck::kIncomplete;
    if (i == start || bytes[i] != ' ') return RequestLineCheck::kInvalid;
    ++i;
  }
  // HTTP-version, then the line's end
  for (char expected : std::string_view("HTTP/9.9")) {
    if (i == n) return RequestLineCheck::kIncomplete;
    const char c = bytes[i++];
    if (expected == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != expected) {
      return RequestLineCheck::kInvalid;
    }
  }
  if (i < n && bytes[i] == '\r') ++i;
  if (i == n) return RequestLineCheck::kIncomplete;
  return bytes[i] == '\n' ? RequestLineCheck::kComplete : RequestLineCheck::kInvalid;
}

HttpServerGate::Limits HttpServerGate::DefaultLimits() {
  Limits limits;
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    const rlim_t usable = descriptors.rlim_cur > kReservedDescriptors + kMinConnections
                              ? descriptors.rlim_cur - kReservedDescriptors
                              : kMinConnections;
    limits.total = static_cast<unsigned>(std::min<rlim_t>(usable, kMaxConnections));
  } else {
    limits.total = kMaxConnections;
  }
  limits.perAddress = std::min(limits.perAddress, limits.total);
  return limits;
}

HttpServerGate::HttpServerGate(qv::Clock& clock, Limits limits, Hooks hooks)
    : clock_(clock), limits_(limits), hooks_(std::move(hooks)), complaints_(clock) {}

HttpServerGate::~HttpServerGate() {
  try {
    Close();
  } catch (...) {
    qv::LogCaughtException("intercom_nl", "HttpServer: closing the connection gate");
  }
}

bool HttpServerGate::Open(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (listen_fd_ < 0 || epoll_fd_ < 0 || wake_fd_ < 0) return false;
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    LOG4CPLUS_ERROR(Log(), "HttpServer: cannot listen on port " << port << ": " << std::strerror(errno));
    return false;
  }
  port_ = ntohs(address.sin_port);
  for (int fd : {listen_fd_, wake_fd_, driven_.fd}) {
    if (fd < 0) continue;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  }
  try {
    thread_ = qv::Thread("vi.http.gate", [this] { run_(); });
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(Log(), "HttpServer: cannot start the connection gate: " << e.what());
    return false;
  }
  return true;
}

void HttpServerGate::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_locked_();
  }
  thread_.Join();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.handed_over) {
      ++it;
      continue;
    }
    ::close(it->first);
    it = entries_.erase(it);
  }
  for (int* fd : {&listen_fd_, &epoll_fd_, &wake_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void HttpServerGate::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  wake_locked_();
}

// Under the lock.
void HttpServerGate::wake_locked_() {
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

std::size_t HttpServerGate::live_() const {
  return entries_.size() - cut_count_;
}

std::size_t HttpServerGate::open_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::size_t HttpServerGate::unfinished_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) {
    return entry.second.first_byte && !entry.second.received && !entry.second.cut;
  }));
}

void HttpServerGate::run_() {
  epoll_event events[64];
  long drivenWait = driven_.run ? 0 : -1;
  while (true) {
    const int wait = drivenWait >= 0 && drivenWait < kTickMillis ? static_cast<int>(drivenWait) : kTickMillis;
    const int count = ::epoll_wait(epoll_fd_, events, 64, wait);
    if (stopping_) return;
    // Nothing may end this thread but Close(): a failure (out of memory)
    // costs the connection at hand at most.
    try {
      for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == driven_.fd) {
          continue;  // run below, every round
        } else if (fd == listen_fd_) {
          accept_batch_();
        } else if (fd == wake_fd_) {
          std::uint64_t value;
          [[maybe_unused]] const ssize_t read = ::read(wake_fd_, &value, sizeof value);
        } else {
          inspect_(fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
        }
      }
      // Every round, after the gate's own work, so that what it handed over
      // is read at once and a flood at the gate cannot starve the requests
      // it let through (the poller's own wait costs one system call).
      if (driven_.run) drivenWait = driven_.run();
      check_deadlines_();
    } catch (...) {
      qv::LogCaughtException("intercom_nl", "HttpServer: the connection gate");
    }
  }
}

void HttpServerGate::accept_batch_() {
  for (int accepted = 0; accepted < kAcceptBatch; ++accepted) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!accepting_) return;
      // Full: a connection that has not sent its request line, or dawdles
      // over the rest, will make room for the next one; without one, new
      // ones wait in the backlog.
      if (live_() >= limits_.total && next_to_go_(nullptr) < 0) {
        set_accepting_(false);
        return;
      }
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd =
        ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or memory: leave the rest in the backlog and try
        // again on the next tick rather than spin.
        LOG4CPLUS_WARN(Log(), "HttpServer: cannot accept a connection: " << std::strerror(errno));
        std::lock_guard<std::mutex> lock(mutex_);
        paused_until_ = qv::Clock::RealNow() + kAcceptPause;  // the kernel's want: real time
        set_accepting_(false);
      }
      return;
    }
    if (!hooks_.admit(reinterpret_cast<const sockaddr*>(&address))) {
      ::close(fd);
      continue;
    }
    Entry entry;
    entry.address = AddressKey(address);
    entry.peer = PeerAddressText(reinterpret_cast<const sockaddr*>(&address));
    entry.socket_address = address;
    entry.socket_address_length = length;
    entry.accepted = clock_.Now();

    std::unique_lock<std::mutex> lock(mutex_);
    entry.sequence = ++accepted_count_;
    const auto held = per_address_.find(entry.address);
    if (held != per_address_.end() && held->second >= limits_.perAddress && !make_room_(&entry.address)) {
      if (std::size_t heldBack = 0; complaints_.Allow("refused", entry.peer, &heldBack)) {
        LOG4CPLUS_WARN(Log(), "HttpServer: refused a connection from "
                                  << entry.peer << ": it has " << limits_.perAddress
                                  << " open (further refusals of this peer are logged once a minute)"
                                  << HeldBackText(heldBack));
      }
      ::close(fd);
      continue;
    }
    // Its own dawdler may have made the room already.
    if (live_() >= limits_.total && !make_room_(nullptr)) {
      ::close(fd);
      continue;
    }
    ++per_address_[entry.address];
    entries_.emplace(fd, std::move(entry));
    lock.unlock();
    // FreeSWITCH sends its request with the connection: read at once, it
    // is handed over without waiting for a round of the gate, or joining
    // its epoll set.
    inspect_(fd, false);
  }
}

// Under the lock. The connection of |address| (or of anyone) next to go is
// cut.
bool HttpServerGate::make_room_(const std::string* address) {
  const int next = next_to_go_(address);
  if (next < 0) return false;
  Entry& entry = entries_.at(next);
  LOG4CPLUS_DEBUG(Log(),
                  "HttpServer: closing the oldest unfinished request of " << entry.peer << " to make room");
  cut_(next, entry);
  return true;
}

// Under the lock; -1 when none may go.
int HttpServerGate::next_to_go_(const std::string* address) const {
  const int waiting = oldest_waiting_for_line_(address);
  return waiting >= 0 ? waiting : oldest_dawdler_(address);
}

// Under the lock: the oldest connection still at the gate whose request line
// has not arrived (what has arrived is looked at: the notice of one that has
// may not be handled yet); -1 when there is none.
int HttpServerGate::oldest_waiting_for_line_(const std::string* address) const {
  std::vector<std::pair<std::uint64_t, int>> waiting;
  for (const auto& [fd, entry] : entries_) {
    if (!entry.handed_over && (!address || entry.address == *address))
      waiting.emplace_back(entry.sequence, fd);
  }
  std::sort(waiting.begin(), waiting.end());
  for (const auto& [sequence, fd] : waiting) {
    if (!SettledSocket(fd)) return fd;
  }
  return -1;
}

// Under the lock: the oldest connection handed over that has been receiving
// its request for a while; -1 when there is none.
int HttpServerGate::oldest_dawdler_(const std::string* address) const {
  const auto now = clock_.Now();
  int oldest = -1;
  qv::Clock::TimePoint oldestSince{};
  for (const auto& [fd, entry] : entries_) {
    if (!entry.handed_over || (address && entry.address != *address) || entry.received || entry.cut) continue;
    const auto since = entry.first_byte.value_or(entry.accepted);
    if (now - since < kEvictAfter) continue;
    if (oldest < 0 || since < oldestSince) {
      oldest = fd;
      oldestSince = since;
    }
  }
  return oldest;
}

void HttpServerGate::inspect_(int fd, bool peerDone) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The event may be older than a cut in the same round: the number may
  // belong to another connection or file by now.
  auto found = entries_.find(fd);
  if (found == entries_.end() || found->second.handed_over) return;
  Entry& entry = found->second;
  char bytes[kPeekBytes];
  const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    watch_(fd, entry);
    return;
  }
  if (n <= 0) {  // gone before a whole request line
    forget_(fd);
    ::close(fd);
    return;
  }
  if (!entry.first_byte) entry.first_byte = clock_.Now();
  const std::string_view sent(bytes, static_cast<std::size_t>(n));
  if (CheckRequestLine(sent) == RequestLineCheck::kInvalid) {
    if (std::size_t heldBack = 0; complaints_.Allow("not HTTP", entry.peer, &heldBack)) {
      LOG4CPLUS_WARN(Log(), "HttpServer: answered 400 to "
                                << entry.peer << ": not an HTTP request line: \""
                                << PrintableText(std::string(sent.substr(0, 64)))
                                << "\" (further ones of this peer are logged once a minute)"
                                << HeldBackText(heldBack));
    }
    refuse_(fd, hooks_.bad_request);
    return;
  }
  if (Settled(sent)) {
    entry.handed_over = true;
    if (entry.watched) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    const sockaddr_storage address = entry.socket_address;
    const socklen_t length = entry.socket_address_length;
    lock.unlock();
    // libmicrohttpd closes the descriptor itself when it cannot take it.
    if (!hooks_.hand_over(fd, reinterpret_cast<const sockaddr*>(&address), length)) {
      lock.lock();
      const bool started = std::any_of(handed_.begin(), handed_.end(),
                                       [fd](const auto& handed) { return handed.second == fd; });
      if (!started) forget_(fd);
    }
    return;
  }
  if (peerDone) {  // the line can no longer be completed
    forget_(fd);
    ::close(fd);
    return;
  }
  watch_(fd, entry);
}

void HttpServerGate::watch_(int fd, Entry& entry) {
  if (entry.watched) return;
  epoll_event event{};
  // Edge-triggered: what arrived before it joined is reported at once.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    forget_(fd);
    ::close(fd);
    return;
  }
  entry.watched = true;
}

// Under the lock. Reads what the peer sent, so that closing does not reset
// the connection before the answer is read, then answers and closes.
void HttpServerGate::refuse_(int fd, const std::string& answer) {
  char discard[4096];
  for (int reads = 0; reads < 16 && ::recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++reads) {
  }
  [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  forget_(fd);
  ::close(fd);
}

// Under the lock; the caller closes |fd| if it is still its own.
void HttpServerGate::forget_(int fd) {
  auto found = entries_.find(fd);
  if (found == entries_.end()) return;
  if (found->second.cut) {
    --cut_count_;
  } else {
    auto count = per_address_.find(found->second.address);
    if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
  }
  entries_.erase(found);
  if (!accepting_ && live_() < limits_.total) resume_accepting_();
}

// Under the lock. A connection libmicrohttpd holds is shut down, which it
// notices and closes; one still at the gate is closed here.
void HttpServerGate::cut_(int fd, Entry& entry) {
  if (entry.handed_over) {
    entry.cut = true;
    ++cut_count_;
    auto count = per_address_.find(entry.address);
    if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  forget_(fd);
  ::close(fd);
}

void HttpServerGate::check_deadlines_() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = clock_.Now();
  std::vector<int> late;
  for (const auto& [fd, entry] : entries_) {
    if (entry.received || entry.cut) continue;
    const bool begun = entry.first_byte.has_value();
    const auto since = begun ? *entry.first_byte : entry.accepted;
    if (now - since >= (begun ? limits_.requestDeadline : limits_.firstByteDeadline)) late.push_back(fd);
  }
  for (int fd : late) {
    Entry& entry = entries_.at(fd);
    if (std::size_t heldBack = 0; complaints_.Allow("late", entry.peer, &heldBack)) {
      LOG4CPLUS_WARN(
          Log(), "HttpServer: closed a connection from "
                     << entry.peer << ": no whole request within "
                     << (entry.first_byte ? limits_.requestDeadline : limits_.firstByteDeadline).count()
                     << " s (further ones of this peer are logged once a minute)" << HeldBackText(heldBack));
    }
    cut_(fd, entry);
  }
  if (!accepting_ && (live_() < limits_.total || next_to_go_(nullptr) >= 0)) resume_accepting_();
}

// Under the lock; not before a pause for want of descriptors is over.
void HttpServerGate::resume_accepting_() {
  if (qv::Clock::RealNow() >= paused_until_) set_accepting_(true);
}

// Under the lock. At the limit the listening socket is left alone, so that
// new connections wait in its backlog instead of being refused.
void HttpServerGate::set_accepting_(bool accepting) {
  accepting_ = accepting;
  epoll_event event{};
  event.events = accepting ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
  event.data.fd = listen_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &event);
}

void HttpServerGate::Started(const void* connection, int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.count(fd)) handed_[connection] = fd;
}

void HttpServerGate::Received(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto handed = handed_.find(connection);
  if (handed == handed_.end()) return;
  auto found = entries_.find(handed->second);
  if (found != entries_.end()) found->second.received = true;
}

void HttpServerGate::Closed(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto handed = handed_.find(connection);
  if (handed == handed_.end()) return;
  const int fd = handed->second;
  handed_.erase(handed);
  forget_(fd);
}

}  // namespace qv_videointercom
