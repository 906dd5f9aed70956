#pragma once
// Client side of FreeSWITCH's event socket (inbound mode): one TCP
// connection that authenticates, subscribes, sends commands and events, and
// reads replies and events. Every call comes from one thread, the owner's
// worker; nothing here locks. Every wait has a time limit.
//
// Replies come in command order, one per command: "api" is answered by an
// api/response, every other command by a command/reply. The connection keeps
// a FIFO of the replies still owed, so a reply owed to an earlier Send()
// is never taken for the reply of a later waiting call; such replies, and
// events that arrive while a call waits, are queued in arrival order and
// handed out by RecvEventTimed().

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "esl/Event.h"
#include "esl/EventType.h"
#include "esl/MessageParser.h"
#include "esl/Status.h"

namespace esl {

class Connection {
 public:
  static constexpr int kDefaultConnectTimeoutMs = 5000;
  static constexpr int kDefaultReplyTimeoutMs = 5000;
  static constexpr size_t kMaxOwedReplies = 10000;
  static constexpr size_t kMaxQueuedEvents = 100000;
  static constexpr size_t kMaxQueuedBytes = 64 * 1024 * 1024;

  // Monotonic real time for the deadlines of waits on the socket. The
  // library reads no clock of its own: its user hands it the host's.
  using Now = std::chrono::steady_clock::time_point (*)();

  explicit Connection(Now now);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to |host| (a numeric IPv4 or IPv6 address, or "localhost") and
  // authenticates: "auth <password>", or "userauth <user>:<password>" when
  // |user| is not empty. |timeoutMs| bounds the whole exchange; 0 or less
  // means kDefaultConnectTimeoutMs. An open connection is closed first.
  // Success; Fail when refused, timed out, not greeted with auth/request or
  // not accepted (the connection is then closed); GenErr for a bad argument.
  Status Connect(const std::string& host, int port, const std::string& user, const std::string& password,
                 int timeoutMs);

  bool Connected() const { return fd_ >= 0; }

  // Closes the socket and forgets buffered bytes, owed replies and queued
  // events. Safe to call at any time, also twice.
  void Disconnect();

  // Writes one command as it is (for example "api xml_flush_cache \n\n")
  // without waiting for its reply, and records that the reply is owed.
  // Disconnected when not connected or the write fails, Fail when the write
  // times out or too many replies are already owed (the connection is then
  // closed), GenErr for an empty text.
  Status Send(const std::string& raw);

  // Like Send(), then waits for that command's reply, whatever its text:
  // Success once it came (its body in |replyBody| when given), Break when
  // none came within the reply time-out (the connection stays and the
  // command is on its way), Disconnected or Fail when the connection is lost
  // (see CommandMayHaveRun()).
  Status Execute(const std::string& raw, std::string* replyBody = nullptr);

  // After Execute(), Send() or SendEvent() lost the connection: whether the
  // server may have taken the command. False when it was not written whole,
  // or when the server's disconnect notice came before its reply: a server
  // answers in command order, so it said goodbye without running it.
  bool CommandMayHaveRun() const { return may_have_run_; }

  // "sendevent NAME", the event's headers (not Event-Name, which the command
  // line carries, nor a stale Content-Length), Content-Length when there is a
  // body, an empty line and the body; then waits for its command/reply.
  // Success on "+OK", Fail on "-ERR", Break when no reply came within the
  // reply time-out (the connection stays; the late reply is queued when it
  // comes), Disconnected when the connection is lost. GenErr, with nothing
  // sent, for a header name or value that cannot be framed (CR or LF, an
  // empty name, a colon in the name).
  Status SendEvent(const Event& event);

  // "event <plain|xml|json> <value>", then waits for its own reply (up to
  // |timeoutMs|, or the reply time-out when 0), with the same results as
  // SendEvent(). Events and earlier owed replies that arrive meanwhile are
  // queued for RecvEventTimed().
  Status Events(EventFormat format, const std::string& value, int timeoutMs = 0);

  // With |checkQ| and a non-empty queue, hands out the oldest queued
  // message at once. Otherwise waits up to |ms| for the next message from
  // the socket. Each message becomes an Event of type SOCKET_DATA with the
  // message's headers (values as received) and body. An event message
  // ("text/event-json", "text/event-plain", "text/event-xml") keeps its body
  // undecoded: parse it with Event::FromJson() or Event::FromPlain(). Any
  // other message (api/response, command/reply, text/disconnect-notice) also
  // gets "Event-Name: SOCKET_DATA" as its first header.
  //   Success: |out| holds the message.
  //   Break: nothing arrived in time; |out| is cleared.
  //   Disconnected: the peer closed (|out| cleared) or sent its disconnect
  //     notice (|out| holds the notice); the connection is closed. Messages
  //     queued before stay available through |checkQ| until the next
  //     Connect() or Disconnect().
  //   Fail: protocol error (bad framing, a body above 16 MiB, queue overflow);
  //     the connection is closed.
  Status RecvEventTimed(int ms, bool checkQ, std::unique_ptr<Event>* out);

  // Bounds the wait of SendEvent() and Events() for their reply, and of every
  // write. 0 or less restores kDefaultReplyTimeoutMs.
  void SetReplyTimeout(int ms);

  // Why the last call failed, for logs.
  const std::string& LastError() const { return last_error_; }
  // Why the connection was last lost (a protocol error, an oversized body,
  // the server's goodbye...); kept until the next Connect().
  const std::string& LostReason() const { return lost_reason_; }
  // The server sent its SHUTDOWN event on this connection: it is stopping,
  // and what it answers from then on it may not carry out.
  bool ShutdownSeen() const { return shutdown_seen_; }
  size_t QueuedEvents() const { return queue_.size(); }
  size_t OwedReplies() const { return owed_.size(); }

 private:
  using Clock = std::chrono::steady_clock;

  int RemainingMs(Clock::time_point deadline) const;
  Status Open(const std::string& host, int port, Clock::time_point deadline);
  Status Write(const std::string& data, Clock::time_point deadline);
  Status WriteCommand(const std::string& text, uint64_t* id);
  Status ReadMessage(Clock::time_point deadline, Message* out);
  Status WaitReply(uint64_t id, Clock::time_point deadline, Message* reply);
  Status Enqueue(Message&& message);
  void NoteShutdown(const Message& message);
  Status Lost(Status status, std::string why);
  Status Reject(Status status, std::string why);

  const Now now_;
  int fd_ = -1;
  MessageParser parser_;
  std::vector<char> read_buffer_;
  std::deque<uint64_t> owed_;  // one id per command whose reply has not come yet
  uint64_t next_id_ = 1;
  std::deque<std::unique_ptr<Event>> queue_;
  size_t queued_bytes_ = 0;
  int reply_timeout_ms_ = kDefaultReplyTimeoutMs;
  std::string last_error_;
  std::string lost_reason_;
  bool may_have_run_ = false;  // of the last command written or tried
  bool shutdown_seen_ = false;
};

}  // namespace esl
