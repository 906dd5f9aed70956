#pragma once
// The door of the configuration server. It accepts the connections itself,
// before libmicrohttpd sees them, so that:
// - no peer address holds more than a share of the connections: FreeSWITCH
//   keeps getting in however many connections another peer opens, or other
//   processes of its own address: at a limit, a connection that has not yet
//   sent a whole request line makes way at once, the oldest first;
// - a connection whose first line is not an HTTP request line is answered
//   400 at once instead of idling until a time-out;
// - receiving a request has one deadline, counted from its first byte: a
//   peer that sends a byte now and then cannot hold a connection for long.
// A connection whose request line is sound is handed to libmicrohttpd,
// which reports back when it starts, has received its request and closes.
// libmicrohttpd runs on the gate's thread (see Driven): a hand-over is a
// call, not a wake-up of another thread.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fsconfig/HttpServerPeers.h"
#include "kestrin/Clock.h"
#include "kestrin/Thread.h"

namespace qv_videointercom {

// What the first bytes of a connection hold: a whole HTTP request line
// (leading empty lines allowed), the sound beginning of one, or anything else.
enum class RequestLineCheck { kComplete, kIncomplete, kInvalid };
RequestLineCheck CheckRequestLine(std::string_view bytes);

class HttpServerGate {
 public:
  struct Limits {
    // Connections of one peer address at a time. FreeSWITCH looks up from
    // each thread that needs an answer (SIP profile workers, one per new
    // call), a few dozen at once at the very most in a home: it never needs
    // this many, while one peer cannot take most of the server.
    unsigned perAddress = 128;
    // Connections at a time. Beyond it a connection that has not sent its
    // request line, or has dawdled over the rest, makes room; without one,
    // new ones wait in the backlog.
    unsigned total = 960;
    // From the first byte to the whole request received.
    std::chrono::seconds requestDeadline{5};
    // From the connection to its first byte.
    std::chrono::seconds firstByteDeadline{10};
  };

  struct Hooks {
    // Whether a peer may connect at all (logs its own refusals).
    std::function<bool(const sockaddr*)> admit;
    // Gives a connection to libmicrohttpd, which owns (and closes) it from
    // then on; false when it could not take it.
    std::function<bool(int fd, const sockaddr*, socklen_t)> hand_over;
    // The answer to a request line that is not HTTP.
    std::string bad_request;
  };

  HttpServerGate(qv::Clock& clock, Limits limits, Hooks hooks);
  HttpServerGate(const HttpServerGate&) = delete;
  HttpServerGate& operator=(const HttpServerGate&) = delete;
  ~HttpServerGate();

  // Set before Open when it needs what is made after the gate.
  void set_hand_over(std::function<bool(int fd, const sockaddr*, socklen_t)> handOver) {
    hooks_.hand_over = std::move(handOver);
  }

  // A poller that the gate's thread runs beside its own work: |fd| joins the
  // gate's epoll set, and run() is called when it is ready and when the wait
  // that its last call asked for is over. run() returns that wait in
  // milliseconds, or -1 for none. Set before Open.
  struct Driven {
    int fd = -1;
    std::function<long()> run;
  };
  void set_driven(Driven driven) { driven_ = std::move(driven); }

  // Listens on |port| (0: any free port) and starts the gate's thread.
  bool Open(std::uint16_t port);
  // Stops accepting and closes the connections not yet handed over; those
  // libmicrohttpd holds stay its own.
  void Close();
  std::uint16_t port() const { return port_; }

  // libmicrohttpd's side of a connection it was handed, by its own handle.
  void Started(const void* connection, int fd);
  void Received(const void* connection);
  void Closed(const void* connection);

  // Makes the gate look at its deadlines now (tests move the clock).
  void Wake();
  // Connections open at the moment, handed over or not.
  std::size_t open_count() const;
  // Those whose request has begun to arrive but not ended.
  std::size_t unfinished_count() const;

  // What a peer of the machine's usual limits may hold: the total is kept
  // below the descriptors the process may open.
  static Limits DefaultLimits();

 private:
  struct Entry {
    std::string address;  // the peer address's bytes, without the port
    std::string peer;     // its text, for log lines
    sockaddr_storage socket_address{};
    socklen_t socket_address_length = 0;
    qv::Clock::TimePoint accepted{};
    std::uint64_t sequence = 0;  // order of acceptance, which the clock may not tell
    std::optional<qv::Clock::TimePoint> first_byte;
    bool handed_over = false;
    bool received = false;
    bool cut = false;
    bool watched = false;  // in the gate's epoll set
  };

  void run_();
  void accept_batch_();
  bool make_room_(const std::string* address);
  int next_to_go_(const std::string* address) const;
  int oldest_waiting_for_line_(const std::string* address) const;
  int oldest_dawdler_(const std::string* address) const;
  std::size_t live_() const;
  void resume_accepting_();
  void inspect_(int fd, bool peerDone);
  // Under the lock: |entry|'s connection joins the epoll set, or is closed.
  void watch_(int fd, Entry& entry);
  void refuse_(int fd, const std::string& answer);
  void forget_(int fd);
  void cut_(int fd, Entry& entry);
  void check_deadlines_();
  void set_accepting_(bool accepting);
  void wake_locked_();

  qv::Clock& clock_;
  const Limits limits_;
  Hooks hooks_;
  Driven driven_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  qv::Thread thread_;

  // Guards everything below; libmicrohttpd's notices come from its thread.
  mutable std::mutex mutex_;
  // Read by the gate's thread without the lock: a wake-up, written under
  // the lock, would otherwise find it held.
  std::atomic<bool> stopping_{false};
  bool accepting_ = true;
  qv::Clock::TimePoint paused_until_{};
  std::size_t cut_count_ = 0;  // shut down, not yet closed by libmicrohttpd
  std::uint64_t accepted_count_ = 0;
  std::unordered_map<int, Entry> entries_;  // by descriptor
  std::unordered_map<std::string, unsigned> per_address_;
  std::unordered_map<const void*, int> handed_;  // libmicrohttpd's handle to descriptor
  PeerComplaints complaints_;
};

}  // namespace qv_videointercom
