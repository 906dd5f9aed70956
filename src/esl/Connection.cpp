/*
 * Runs every exchange over one nonblocking socket, with each wait bounded by poll() against a
 * deadline. Commands go through WriteCommand(), which records an id in owed_ once the text is
 * fully written. WaitReply() then reads through ReadMessage(), which drains the parser before
 * polling, and pops owed ids as replies arrive. Messages that are not the awaited reply become
 * Events in queue_, charged against count and byte limits and handed out by RecvEventTimed().
 * Lost() closes the socket but keeps the queue, while Disconnect() empties everything.
 */
#include "esl/Connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace esl {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// A CR or LF inside a user, password, header or event list would end its protocol line early, so
// callers reject such values before sending.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A message with no Content-Type, or with any other type, is never taken as a reply and so never
// pops an owed id.
bool IsReply(const Message& message) {
  const std::string* type = message.Header("Content-Type");
  return type && (*type == "command/reply" || *type == "api/response");
}

bool IsNotice(std::string_view contentType) {
  return contentType == "text/disconnect-notice";
}

// Only messages whose type starts with "text/event-" skip the added header. A reply or notice
// therefore carries "Event-Name: SOCKET_DATA" ahead of its own headers, and the body is moved
// rather than parsed.
std::unique_ptr<Event> ToEvent(Message&& message) {
  auto event = std::make_unique<Event>(EventType::SOCKET_DATA);
  const std::string* type = message.Header("Content-Type");
  if (!type || !StartsWith(*type, "text/event-"))
    event->AddHeader("Event-Name", EventName(EventType::SOCKET_DATA));
  for (const auto& header : message.headers) event->AddHeader(header.first, header.second);
  event->SetBody(std::move(message.body));
  return event;
}

// Counts the body and the header names and values, but no separators. Enqueue() adds and
// RecvEventTimed() subtracts this same sum for the same event, so queued_bytes_ returns to zero
// when the queue drains.
size_t EventBytes(const Event& event) {
  size_t bytes = event.Body().size();
  for (const EventHeader header : event.Headers()) bytes += header.name.size() + header.value.size();
  return bytes;
}

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Only a Reply-Text starting with "+OK" succeeds. A text of "-ERR bad" yields Fail with |error|
// set to "-ERR bad", and an empty text gets a fixed message instead.
Status ReplyStatus(const Message& reply, std::string* error) {
  const std::string text = reply.HeaderOr("Reply-Text");
  if (StartsWith(text, "+OK")) return Status::Success;
  *error = text.empty() ? "reply without Reply-Text" : text;
  return Status::Fail;
}

}  // namespace

Connection::Connection(Now now) : now_(now), read_buffer_(kReadChunk) {}

// Rounded up, so a wait never ends just before its deadline.
int Connection::RemainingMs(Clock::time_point deadline) const {
  // A deadline that has already passed gives 0, which makes poll() return at once. poll() takes an
  // int, so longer waits are capped. For example, 1.2 ms left rounds up to 2.
  const auto left = deadline - now_();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

Connection::~Connection() {
  Disconnect();
}

void Connection::SetReplyTimeout(int ms) {
  reply_timeout_ms_ = ms > 0 ? ms : kDefaultReplyTimeoutMs;
}

// Unlike Lost(), this also drops the queued events and the shutdown flag, and it leaves
// lost_reason_ untouched.
void Connection::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  shutdown_seen_ = false;
  parser_.Reset();
  owed_.clear();
  queue_.clear();
  queued_bytes_ = 0;
}

// Closes the socket and forgets the owed replies but keeps queue_, so messages queued before the
// loss stay readable through RecvEventTimed(). The reason goes to both last_error_ and
// lost_reason_.
Status Connection::Lost(Status status, std::string why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  parser_.Reset();
  owed_.clear();
  last_error_ = std::move(why);
  lost_reason_ = last_error_;
  return status;
}

Status Connection::Reject(Status status, std::string why) {
  last_error_ = std::move(why);
  return status;
}

Status Connection::Open(const std::string& host, int port, Clock::time_point deadline) {
  sockaddr_storage address{};
  socklen_t addressSize = 0;
  // Only "localhost" is mapped. IPv4 is tried first, then IPv6, and any other text, such as a host
  // name, is rejected before a socket exists.
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    addressSize = sizeof(*v4);
  } else if (inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    addressSize = sizeof(*v6);
  } else {
    // Name lookups could block without limit; the switch runs on this host.
    return Reject(Status::GenErr, "host must be a numeric address or localhost: " + host);
  }

  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Reject(Status::Fail, ErrnoText("socket", errno));
  // fd_ is set before connect() so that each failure below goes through Lost(), which closes it.
  // The socket() failure above has no descriptor to close, so it uses Reject().
  fd_ = fd;
  // A nonblocking connect normally reports EINPROGRESS. The socket turns writable once the attempt
  // ends, whichever way it ends, and SO_ERROR then tells success from failure. An immediate
  // success skips the wait.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), addressSize) != 0) {
    if (errno != EINPROGRESS) return Lost(Status::Fail, ErrnoText("connect", errno));
    while (true) {
      pollfd pfd{fd_, POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Lost(Status::Fail, ErrnoText("poll", errno));
      if (ready == 0) return Lost(Status::Fail, "connect timed out");
      break;
    }
    int error = 0;
    socklen_t errorSize = sizeof(error);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &errorSize) != 0) error = errno;
    if (error != 0) return Lost(Status::Fail, ErrnoText("connect", error));
  }
  // Commands are small and each waits for its reply.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return Status::Success;
}

Status Connection::Connect(const std::string& host, int port, const std::string& user,
                           const std::string& password, int timeoutMs) {
  Disconnect();
  lost_reason_.clear();
  if (port <= 0 || port > 65535) return Reject(Status::GenErr, "port out of range");
  // A colon in the user would blur the "user:password" split of userauth, and a line break in
  // either would end the command early.
  if (HasLineBreak(user) || HasLineBreak(password) || user.find(':') != std::string::npos) {
    return Reject(Status::GenErr, "user or password cannot be sent");
  }
  // One deadline covers opening, the greeting and the auth reply, so the three together never
  // exceed |timeoutMs|.
  const auto deadline =
      now_() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : kDefaultConnectTimeoutMs);

  Status status = Open(host, port, deadline);
  if (status != Status::Success) return status;

  Message greeting;
  status = ReadMessage(deadline, &greeting);
  if (status == Status::Break) return Lost(Status::Fail, "no greeting from the server");
  if (status != Status::Success) return Lost(Status::Fail, "no greeting: " + last_error_);
  if (greeting.HeaderOr("Content-Type") != "auth/request") {
    return Lost(Status::Fail, "unexpected greeting: " + greeting.HeaderOr("Content-Type"));
  }

  const std::string command =
      user.empty() ? "auth " + password + "\n\n" : "userauth " + user + ":" + password + "\n\n";
  uint64_t id = 0;
  status = WriteCommand(command, &id);
  if (status != Status::Success) return Lost(Status::Fail, last_error_);

  Message reply;
  status = WaitReply(id, deadline, &reply);
  if (status == Status::Break) return Lost(Status::Fail, "no reply to auth");
  if (status != Status::Success) return Lost(Status::Fail, "auth: " + last_error_);
  std::string error;
  if (ReplyStatus(reply, &error) != Status::Success) return Lost(Status::Fail, "auth refused: " + error);
  // Nothing before the auth reply is worth keeping.
  queue_.clear();
  queued_bytes_ = 0;
  return Status::Success;
}

Status Connection::Write(const std::string& data, Clock::time_point deadline) {
  size_t written = 0;
  while (written < data.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE from send() instead of as a SIGPIPE to the
    // process.
    const ssize_t n = ::send(fd_, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd_, POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
      if (ready < 0 && errno != EINTR) return Lost(Status::Disconnected, ErrnoText("poll", errno));
      // Part of a command may be on the wire: the stream cannot be trusted.
      if (ready == 0) return Lost(Status::Fail, "write timed out");
      continue;
    }
    // A send() that returns 0 sets no errno of its own, so it is reported as EPIPE.
    return Lost(Status::Disconnected, ErrnoText("send", n < 0 ? errno : EPIPE));
  }
  return Status::Success;
}

Status Connection::WriteCommand(const std::string& text, uint64_t* id) {
  // A command cut short, or never begun, is not one the server can run.
  may_have_run_ = false;
  // The cap bounds owed_ when the server keeps taking commands without answering. Reaching it
  // closes the connection rather than refusing only this command.
  if (owed_.size() >= kMaxOwedReplies)
    return Lost(Status::Fail, "too many replies owed; the server is not answering");
  const Status status = Write(text, now_() + std::chrono::milliseconds(reply_timeout_ms_));
  if (status != Status::Success) return status;
  may_have_run_ = true;
  // Whatever the command, exactly one reply comes, in command order.
  *id = next_id_++;
  // The id becomes owed only after the whole text is written, so a failed write leaves owed_
  // unchanged.
  owed_.push_back(*id);
  return Status::Success;
}

Status Connection::Send(const std::string& raw) {
  may_have_run_ = false;
  if (!Connected()) return Reject(Status::Disconnected, "not connected");
  if (raw.empty()) return Reject(Status::GenErr, "empty command");
  uint64_t id = 0;
  return WriteCommand(raw, &id);
}

Status Connection::Execute(const std::string& raw, std::string* replyBody) {
  may_have_run_ = false;
  if (!Connected()) return Reject(Status::Disconnected, "not connected");
  if (raw.empty()) return Reject(Status::GenErr, "empty command");
  uint64_t id = 0;
  Status status = WriteCommand(raw, &id);
  if (status != Status::Success) return status;
  Message reply;
  // On Break the id stays in owed_. The late reply then pops it in a later WaitReply() or
  // RecvEventTimed() and is queued or handed out as an event.
  status = WaitReply(id, now_() + std::chrono::milliseconds(reply_timeout_ms_), &reply);
  if (status == Status::Success && replyBody) *replyBody = std::move(reply.body);
  return status;
}

Status Connection::SendEvent(const Event& event) {
  may_have_run_ = false;
  if (!Connected()) return Reject(Status::Disconnected, "not connected");
  const std::string name = EventName(event.Type());
  if (name.empty()) return Reject(Status::GenErr, "event type has no name");
  std::string text = "sendevent " + name + "\n";
  for (const EventHeader header : event.Headers()) {
    // Event-Name is skipped because the command line names the event, and Content-Length is
    // skipped because it is recomputed below from the body actually sent.
    if (HeaderNameEquals(header.name, "Event-Name") || HeaderNameEquals(header.name, "Content-Length"))
      continue;
    if (header.name.empty() || header.name.find(':') != std::string_view::npos || HasLineBreak(header.name) ||
        HasLineBreak(header.value)) {
      return Reject(Status::GenErr, "header cannot be sent: " + std::string(header.name));
    }
    text.append(header.name).append(": ").append(header.value).append("\n");
  }
  // For example, a body of "hi" adds "Content-Length: 2". An event without a body sends no length,
  // and the empty line alone ends the command.
  if (event.HasBody()) text += "Content-Length: " + std::to_string(event.Body().size()) + "\n";
  text += "\n";
  text += event.Body();

  uint64_t id = 0;
  Status status = WriteCommand(text, &id);
  if (status != Status::Success) return status;
  Message reply;
  status = WaitReply(id, now_() + std::chrono::milliseconds(reply_timeout_ms_), &reply);
  if (status != Status::Success) return status;
  return ReplyStatus(reply, &last_error_);
}

Status Connection::Events(EventFormat format, const std::string& value, int timeoutMs) {
  if (!Connected()) return Reject(Status::Disconnected, "not connected");
  const std::string formatName = EventFormatName(format);
  if (formatName.empty()) return Reject(Status::GenErr, "unknown event format");
  if (HasLineBreak(value)) return Reject(Status::GenErr, "event list cannot be sent");

  uint64_t id = 0;
  Status status = WriteCommand("event " + formatName + " " + value + "\n\n", &id);
  if (status != Status::Success) return status;
  Message reply;
  status = WaitReply(id, now_() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : reply_timeout_ms_),
                     &reply);
  if (status != Status::Success) return status;
  return ReplyStatus(reply, &last_error_);
}

void Connection::NoteShutdown(const Message& message) {
  // The substring test avoids a parse for nearly every message, and once set, the flag stays until
  // Disconnect(). Only JSON and plain events are parsed, so an XML SHUTDOWN event leaves the flag
  // false.
  if (shutdown_seen_ || message.body.find("SHUTDOWN") == std::string::npos) return;
  const std::string type = message.HeaderOr("Content-Type");
  std::unique_ptr<Event> event;
  if (type == "text/event-json")
    event = Event::FromJson(message.body);
  else if (type == "text/event-plain")
    event = Event::FromPlain(message.body);
  shutdown_seen_ = event && event->Type() == EventType::SHUTDOWN;
}

Status Connection::ReadMessage(Clock::time_point deadline, Message* out) {
  while (true) {
    // Messages already buffered in the parser are returned before the socket is touched, so one
    // recv() that holds several messages serves several calls.
    const MessageParser::Result result = parser_.Next(out);
    if (result == MessageParser::Result::Message) {
      NoteShutdown(*out);
      return Status::Success;
    }
    if (result == MessageParser::Result::Error) {
      return Lost(Status::Fail,
                  std::string("protocol error: ") + MessageParser::ErrorText(parser_.LastError()));
    }
    if (fd_ < 0) return Reject(Status::Disconnected, "not connected");

    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Lost(Status::Disconnected, ErrnoText("poll", errno));
    // A time-out is a Break through Reject(). The connection and any partial message in the parser
    // are kept, so a later call resumes reading where this one stopped.
    if (ready == 0) return Reject(Status::Break, "timed out");

    const ssize_t n = ::recv(fd_, read_buffer_.data(), read_buffer_.size(), 0);
    if (n > 0) {
      parser_.Feed(read_buffer_.data(), static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      return Lost(Status::Disconnected,
                  parser_.Idle() ? "closed by the server" : "closed by the server mid-message");
    }
    // EAGAIN after poll() reported readable is treated as a spurious wake-up, and the wait resumes
    // against the same deadline.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Lost(Status::Disconnected, ErrnoText("recv", errno));
  }
}

Status Connection::WaitReply(uint64_t id, Clock::time_point deadline, Message* reply) {
  while (true) {
    Message message;
    const Status status = ReadMessage(deadline, &message);
    if (status != Status::Success) return status;  // on Break the reply stays owed
    // Every reply pops the oldest owed id, whether or not it is this call's. For example, if
    // Send() took id 3 and Execute() took id 4, the first reply pops 3, which is not 4, so it is
    // queued; the second pops 4 and is returned. A reply that arrives with nothing owed is queued
    // too.
    if (IsReply(message) && !owed_.empty()) {
      const uint64_t owed = owed_.front();
      owed_.pop_front();
      if (owed == id) {
        *reply = std::move(message);
        return Status::Success;
      }
    }
    const bool notice = IsNotice(message.HeaderOr("Content-Type"));
    // The notice is queued before the connection is dropped, and Lost() keeps the queue, so
    // RecvEventTimed() still hands the notice out.
    const Status queued = Enqueue(std::move(message));
    if (queued != Status::Success) return queued;
    if (notice) {
      // Goodbye before the reply: the server did not run the command.
      may_have_run_ = false;
      return Lost(Status::Disconnected, "disconnect notice from the server");
    }
  }
}

Status Connection::Enqueue(Message&& message) {
  auto event = ToEvent(std::move(message));
  const size_t bytes = EventBytes(*event);
  // Reaching either limit closes the connection through Disconnect(), which drops every queued
  // message, this one included.
  if (queue_.size() >= kMaxQueuedEvents || queued_bytes_ + bytes > kMaxQueuedBytes) {
    Disconnect();
    lost_reason_ = "event queue overflow";
    return Reject(Status::Fail, lost_reason_);
  }
  queued_bytes_ += bytes;
  queue_.push_back(std::move(event));
  return Status::Success;
}

Status Connection::RecvEventTimed(int ms, bool checkQ, std::unique_ptr<Event>* out) {
  if (out) out->reset();
  // A queued notice is handed out with Disconnected. Notices are queued only in WaitReply(), whose
  // Lost() has already closed the connection, so nothing more is closed here.
  if (checkQ && !queue_.empty()) {
    std::unique_ptr<Event> event = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= EventBytes(*event);
    const bool notice = IsNotice(event->GetHeader("Content-Type").value_or(""));
    if (out) *out = std::move(event);
    return notice ? Status::Disconnected : Status::Success;
  }
  if (!Connected()) return Reject(Status::Disconnected, "not connected");

  Message message;
  // A |ms| of 0 or less sets the deadline to now, so poll() does not wait and only data already
  // buffered or readable is returned; otherwise the result is Break.
  const Status status = ReadMessage(now_() + std::chrono::milliseconds(ms > 0 ? ms : 0), &message);
  if (status != Status::Success) return status;
  // This pops the oldest owed id without comparing ids, relying on replies coming in command
  // order.
  if (IsReply(message) && !owed_.empty()) owed_.pop_front();
  const bool notice = IsNotice(message.HeaderOr("Content-Type"));
  if (out) *out = ToEvent(std::move(message));
  if (notice) return Lost(Status::Disconnected, "disconnect notice from the server");
  return Status::Success;
}

}  // namespace esl
