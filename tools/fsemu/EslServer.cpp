/*
 * Emulates an event-socket switch on loopback TCP for tests. One loop thread owns every
 * connection: it polls the sockets and an eventfd, parses commands, writes replies and delivers
 * events. Public setters change shared settings under mutex_. The Emit* and DropClients methods
 * pass closures to the loop through Call and wait for them to finish. A client gets an auth
 * request, must log in, and may then subscribe to events or send api, bgapi, sendevent and exit.
 * Every command is recorded and announced on changed_ for the Wait* methods, and switches inject
 * faults: refused connections, dropped links, late replies and shutdowns.
 */
#include "fsemu/EslServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "esl/EventType.h"
#include "fsemu/EventEncoder.h"

namespace fsemu {
namespace {

// The body of every text/disconnect-notice, sent before the server closes a connection itself.
constexpr const char kNoticeBody[] = "Disconnected, goodbye.\n";
// How long a closed client may take to close its side before we cut it.
constexpr auto kDrainTime = std::chrono::seconds(1);

// Strips only spaces and tabs; an all-blank text gives "".
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Splits on runs of spaces and tabs, so no word is empty; "  a \t b " gives {"a", "b"}.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (true) {
    pos = text.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) break;
    const size_t end = text.find_first_of(" \t", pos);
    words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end;
  }
  return words;
}

// "api status now" gives verb "api" and args "status now"; with no blank the whole line is the
// verb and args is empty.
void SplitVerb(const std::string& line, std::string* verb, std::string* args) {
  const size_t blank = line.find_first_of(" \t");
  *verb = line.substr(0, blank);
  *args = blank == std::string::npos ? "" : Trim(line.substr(blank));
}

// A zero or negative timeout gives a deadline of now, so the Wait* methods only test their
// condition.
std::chrono::steady_clock::time_point DeadlineIn(int timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
}

}  // namespace

// Per-connection state, touched only on the loop thread.
struct EslServer::Client {
  int fd = -1;
  int id = 0;
  esl::MessageParser parser{esl::MessageParser::Mode::Commands};
  bool authenticated = false;
  esl::EventFormat format = esl::EventFormat::Json;
  bool all = false;
  bool all_custom = false;
  std::set<esl::EventType> types;
  std::set<std::string> subclasses;
  std::string output;
  // How much of |output| has already been sent; both are cleared once everything is sent.
  size_t output_sent = 0;
  bool closing = false;   // close once the output is written
  bool draining = false;  // output written and FIN sent; reading until the client closes
  std::chrono::steady_clock::time_point drain_deadline;
  bool closed = false;
  // A command whose reply is late: what it wrote waits in |held_output|,
  // and the commands after it wait in the parser.
  bool capturing = false;
  bool held = false;
  bool held_forever = false;
  std::chrono::steady_clock::time_point release_at;
  std::string held_output;
  // After a SHUTDOWN with a linger: answered, not carried out, closed at |close_at|.
  bool stopping = false;
  std::chrono::steady_clock::time_point close_at;

  // ALL matches every event, even unknown names. Otherwise an unknown name matches nothing. CUSTOM
  // matches by subclass unless every subclass was asked for, and any other type must have been
  // subscribed.
  bool Wants(bool known, esl::EventType type, const std::string& subclass) const {
    if (all) return true;
    if (!known) return false;
    if (type == esl::EventType::CUSTOM) return all_custom || subclasses.count(subclass) > 0;
    return types.count(type) > 0;
  }
};

// Canned api answers, matched by ApiReply on the longest prefix: "sofia xmlstatus profile internal
// reg" gets the registration list, and any other profile gets "Invalid Profile!".
EslServer::EslServer(int port, std::string password) : port_(port), password_(std::move(password)) {
  api_replies_["version"] = "FreeSWITCH Version 1.10.12-release~64bit ( 64bit)\n";
  api_replies_["hostname"] = identity_.hostname;
  api_replies_["xml_flush_cache"] = "+OK cleared 0 entries\n";
  // A switch without registrations, and a profile that does not run.
  api_replies_["sofia xmlstatus profile internal reg"] =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<profile>\n  <registrations>\n  </registrations>\n"
      "</profile>\n";
  api_replies_["sofia xmlstatus profile"] = "Invalid Profile!\n";
}

EslServer::~EslServer() {
  Stop();
}

// control_mutex_ keeps Start and Stop from running at once, while mutex_ only guards the shared
// fields. A second Start while running returns true and does nothing.
bool EslServer::Start() {
  std::lock_guard<std::mutex> control(control_mutex_);
  int port = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return true;
    port = port_;
  }
  // Closes whatever was opened so far and keeps the errno text in last_error_ for LastError.
  auto fail = [&](const char* what) {
    const std::string error = std::string(what) + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = error;
    return false;
  };
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("socket");
  // A restart rebinds the port while old connections linger in TIME_WAIT.
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below reads the port actually bound into port_.
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return fail("bind");
  if (::listen(listen_fd_, 64) != 0) return fail("listen");
  socklen_t size = sizeof(address);
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return fail("getsockname");
  // The eventfd lets other threads wake the loop out of poll to run queued work or stop.
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) return fail("eventfd");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    port_ = ntohs(address.sin_port);
    // running_ is set before the thread exists, so a Call made meanwhile queues its work and the
    // loop runs it first thing.
    running_ = true;
    stopping_ = false;
  }
  thread_ = std::thread(&EslServer::Run, this);
  return true;
}

// The loop sees stopping_ only after it wakes, and it runs any queued work before it exits.
// wake_fd_ is closed only after the join because the loop reads it; the loop closes listen_fd_
// itself.
void EslServer::Stop() {
  std::lock_guard<std::mutex> control(control_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    stopping_ = true;
  }
  Wake();
  thread_.join();
  ::close(wake_fd_);
  wake_fd_ = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  stopping_ = false;
}

bool EslServer::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && !stopping_;
}

int EslServer::Port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

std::string EslServer::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

void EslServer::SetPassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  password_ = password;
}

void EslServer::SetApiReply(const std::string& prefix, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  api_replies_[prefix] = body;
}

void EslServer::SetUnknownApiIsError(bool error) {
  std::lock_guard<std::mutex> lock(mutex_);
  unknown_api_is_error_ = error;
}

void EslServer::SetRefuseConnections(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_ = refuse;
}

void EslServer::SetDropAfterLogin(bool drop) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_after_login_ = drop;
}

// nth 0 turns dropping off. With nth 3 and times 2, the 3rd and 6th api commands from logged-in
// clients close their connection, and later ones pass.
void EslServer::DropOnApiCommand(size_t nth, size_t times) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_nth_ = drop_countdown_ = nth;
  drops_left_ = nth == 0 ? 0 : times;
}

bool EslServer::DropDue() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The countdown starts at nth and is reset after each drop; with nth 3 it goes 2, 1, 0, and at 0
  // the drop is due.
  if (drops_left_ == 0 || --drop_countdown_ > 0) return false;
  drop_countdown_ = drop_nth_;
  --drops_left_;
  return true;
}

void EslServer::SetReplyDelay(const std::string& verb, int delayMs, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting a zero delay or zero count removes any delay for the verb; a negative delay makes
  // Handle hold the reply until the client goes away.
  if (delayMs == 0 || count == 0)
    reply_delays_.erase(verb);
  else
    reply_delays_[verb] = Delay{delayMs, count};
}

// Each use consumes one of the remaining count, and the entry is removed after its last use; a
// count of kEvery is never consumed.
int EslServer::ReplyDelayFor(const std::string& verb) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = reply_delays_.find(verb);
  if (found == reply_delays_.end()) return 0;
  const int ms = found->second.ms;
  if (found->second.left != kEvery && --found->second.left == 0) reply_delays_.erase(found);
  return ms;
}

void EslServer::SetRefuseSubscriptions(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_subscriptions_ = refuse;
}

void EslServer::SetCommandCallback(std::function<void(const EslCommand&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

void EslServer::Wake() {
  const uint64_t one = 1;
  // Only fails when the counter is saturated, and then the loop wakes anyway.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof(one));
}

// Runs |work| on the loop thread and returns once it has run. On the loop thread itself it runs
// inline, since waiting there for the loop would never end. False, with |work| not run, when the
// server is not running or is stopping.
bool EslServer::Call(const std::function<void()>& work) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!running_ || stopping_) return false;
  if (std::this_thread::get_id() == thread_id_) {
    lock.unlock();
    work();
    return true;
  }
  // Tickets number queued items in order, and work_done_ counts finished ones, so reaching the
  // ticket means this item ran.
  const uint64_t ticket = ++work_queued_;
  work_.push_back(work);
  Wake();
  // The loop runs all queued work before it ends, so this wait always ends.
  changed_.wait(lock, [&] { return work_done_ >= ticket; });
  return true;
}

// Each turn runs queued work, removes closed clients, publishes the counts, and only then checks
// for a stop, so work queued before Stop still runs. It then polls the eventfd at index 0, the
// listener at index 1 and each client in clients_ order.
void EslServer::Run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread_id_ = std::this_thread::get_id();
  }
  std::vector<pollfd> fds;
  while (true) {
    std::vector<std::function<void()>> work;
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work.swap(work_);
      stop = stopping_;
    }
    for (const auto& item : work) item();
    if (!work.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      work_done_ += work.size();
    }
    // Closed clients are removed only here, between polls, so during a turn clients_[i] still
    // matches fds[i + 2].
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->closed; }),
                   clients_.end());
    PublishCounts();
    if (stop) break;

    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& client : clients_) {
      const short events =
          static_cast<short>(POLLIN | (client->output.size() > client->output_sent ? POLLOUT : 0));
      fds.push_back({client->fd, events, 0});
    }
    int timeoutMs = -1;
    const auto now = std::chrono::steady_clock::now();
    // Rounds up so poll does not wake just before a deadline and spin: 0.4 ms left waits 1 ms, and
    // a past deadline waits 0.
    auto until = [&](std::chrono::steady_clock::time_point when) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
      const int ms = left > 0 ? static_cast<int>(left) : 0;
      if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
    };
    // Without a draining, timed hold or lingering client the timeout stays -1 and poll waits for
    // I/O or the eventfd.
    for (const auto& client : clients_) {
      if (client->draining) until(client->drain_deadline);
      if (client->held && !client->held_forever) until(client->release_at);
      if (client->stopping && !client->closing) until(client->close_at);
    }
    // Any poll failure, such as an interrupt, just starts the next turn.
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof(count));
    }
    const size_t polled = fds.size() - 2;  // Accept() may add clients below
    if (fds[1].revents & POLLIN) Accept();
    for (size_t i = 0; i < polled; ++i) {
      Client& client = *clients_[i];
      const short revents = fds[i + 2].revents;
      // Pending output goes first, then input, and each step rechecks |closed| because the step
      // before may have closed the socket.
      if (!client.closed && (revents & POLLOUT)) Flush(client);
      if (!client.closed && (revents & (POLLIN | POLLHUP | POLLERR))) Read(client);
      const auto after = std::chrono::steady_clock::now();
      // Holds and lingering shutdowns are checked on every turn for every client, whatever its
      // revents, once their time has passed.
      if (!client.closed && client.held && !client.held_forever && after >= client.release_at)
        Release(client);
      if (!client.closed && client.stopping && !client.closing && after >= client.close_at) {
        SendNotice(client);
        CloseAfterFlush(client);
      }
      // A client that has not closed its side within kDrainTime is cut.
      if (!client.closed && client.draining && after >= client.drain_deadline) {
        ::close(client.fd);
        client.closed = true;
      }
    }
  }
  // After the loop every socket it owns is closed and the counts are reset to 0, and waiters are
  // notified so Wait* calls see no clients.
  for (auto& client : clients_) {
    if (!client->closed) ::close(client->fd);
  }
  clients_.clear();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  client_count_ = authenticated_count_ = 0;
  thread_id_ = std::thread::id();
  changed_.notify_all();
}

// Clients the server is closing no longer count as open, so a client dropped after login lowers
// ClientCount at once.
void EslServer::PublishCounts() {
  size_t open = 0;
  size_t authenticated = 0;
  for (const auto& client : clients_) {
    if (client->closing) continue;  // already dropped by the server
    ++open;
    if (client->authenticated) ++authenticated;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  client_count_ = open;
  authenticated_count_ = authenticated;
  changed_.notify_all();
}

// Accepts until the nonblocking listener has nothing left, so one POLLIN drains a burst of
// connections.
void EslServer::Accept() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN, or a client that gave up
    bool refuse = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      refuse = refuse_;
    }
    // A refused connection is closed before the greeting and gets no id.
    if (refuse) {
      ::close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->id = next_connection_++;
    clients_.push_back(std::move(client));
    // Every accepted client is greeted with an auth request and numbered from next_connection_.
    Write(*clients_.back(), "Content-Type: auth/request\n\n");
  }
}

// One recv per readiness; the rest of the data waits for the next poll. End of stream or a hard
// error closes the socket.
void EslServer::Read(Client& client) {
  char buffer[16 * 1024];
  const ssize_t n = ::recv(client.fd, buffer, sizeof(buffer), 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    ::close(client.fd);
    client.closed = true;
    return;
  }
  // Input from a closing client is read and thrown away, so a draining client can still be seen to
  // close.
  if (client.closing) return;  // a client being closed sends no more commands
  client.parser.Feed(buffer, static_cast<size_t>(n));
  Process(client);
}

// Sends what the late command wrote, then resumes the commands that queued in the parser behind
// it.
void EslServer::Release(Client& client) {
  client.held = false;
  std::string output;
  output.swap(client.held_output);
  Write(client, output);
  Process(client);
}

void EslServer::Process(Client& client) {
  esl::Message message;
  // Stops while held, so the commands after a late one keep their order; a parse error closes the
  // connection.
  while (!client.closed && !client.closing && !client.held) {
    const auto result = client.parser.Next(&message);
    if (result == esl::MessageParser::Result::NeedMore) break;
    if (result == esl::MessageParser::Result::Error) {
      ::close(client.fd);
      client.closed = true;
      break;
    }
    Handle(client, message);
  }
}

// Sends as much as the socket takes. On EAGAIN the rest stays queued and Run asks for POLLOUT; any
// other failure closes the socket. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void EslServer::Flush(Client& client) {
  while (client.output_sent < client.output.size()) {
    const ssize_t n = ::send(client.fd, client.output.data() + client.output_sent,
                             client.output.size() - client.output_sent, MSG_NOSIGNAL);
    if (n > 0) {
      client.output_sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ::close(client.fd);
    client.closed = true;
    return;
  }
  client.output.clear();
  client.output_sent = 0;
  if (client.closing && !client.draining) {
    // FIN after the data, then wait for the client's own close: closing with
    // unread input would send a reset that can destroy what we just wrote.
    ::shutdown(client.fd, SHUT_WR);
    client.draining = true;
    client.drain_deadline = std::chrono::steady_clock::now() + kDrainTime;
  }
}

void EslServer::Write(Client& client, const std::string& bytes) {
  if (client.closed || client.closing) return;
  // While a late command runs, what it writes is kept for Release rather than sent.
  if (client.capturing) {
    client.held_output += bytes;
    return;
  }
  client.output += bytes;
  // A client that lets more than kMaxPendingOutput unsent bytes pile up is closed.
  if (client.output.size() - client.output_sent > kMaxPendingOutput) {
    ::close(client.fd);
    client.closed = true;
    return;
  }
  Flush(client);
}

// Repeat calls do nothing. Once |closing| is set Write drops further bytes, so anything meant to
// go before the close must be written first.
void EslServer::CloseAfterFlush(Client& client) {
  if (client.closed || client.closing) return;
  client.closing = true;
  Flush(client);
}

void EslServer::Reply(Client& client, const std::string& text, const esl::HeaderList& extra) {
  // For example "Content-Type: command/reply\nReply-Text: +OK accepted\n\n", with any extra
  // headers before the blank line.
  std::string reply = "Content-Type: command/reply\nReply-Text: " + text + "\n";
  for (const auto& header : extra) reply += header.first + ": " + header.second + "\n";
  Write(client, reply + "\n");
}

void EslServer::SendNotice(Client& client) {
  const std::string body = kNoticeBody;
  Write(client, "Content-Type: text/disconnect-notice\nContent-Length: " + std::to_string(body.size()) +
                    "\n\n" + body);
}

// The callback is copied under mutex_ and called after the lock is released, on the loop thread,
// so it may call the locking getters.
void EslServer::Record(const EslCommand& command) {
  std::function<void(const EslCommand&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    callback = callback_;
  }
  changed_.notify_all();
  if (callback) callback(command);
}

void EslServer::Handle(Client& client, const esl::Message& message) {
  std::string verb;
  std::string args;
  SplitVerb(Trim(message.command), &verb, &args);
  // A drop can only hit api commands from logged-in clients that are not lingering after a
  // shutdown, and each such command counts toward the countdown.
  const bool drop = client.authenticated && !client.stopping && verb == "api" && DropDue();
  // Recorded before anything else happens, with whether it was dropped and whether it came during
  // a shutdown linger.
  Record({client.id, message.command, message.headers, message.body, drop,
          client.authenticated && client.stopping});
  if (drop) {
    CloseAfterFlush(client);
    return;
  }

  if (!client.authenticated) {
    std::string password;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      password = password_;
    }
    bool accepted = false;
    // auth compares all of the arguments with the password. userauth compares only what follows
    // the first colon, so "user:pw" logs in with "pw".
    if (verb == "auth") {
      accepted = args == password;
    } else if (verb == "userauth") {
      const size_t colon = args.find(':');
      accepted = colon != std::string::npos && args.substr(colon + 1) == password;
    } else {
      // Any other command before login is refused, and the connection stays open.
      Reply(client, "-ERR command not found");
      return;
    }
    if (accepted) {
      client.authenticated = true;
      Reply(client, "+OK accepted");
      bool dropNow = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        dropNow = drop_after_login_;
      }
      // With drop_after_login_ the client gets +OK and is then closed at once, which tests a link
      // lost just after login.
      if (dropNow) CloseAfterFlush(client);
    } else {
      Reply(client, "-ERR invalid");
      SendNotice(client);
      CloseAfterFlush(client);
    }
    return;
  }

  // No reply delay applies during a shutdown linger; a negative delay holds the reply with no
  // release time.
  const int delay = client.stopping ? 0 : ReplyDelayFor(verb);
  client.capturing = delay != 0;
  // A stopping switch answers but no longer acts.
  suppress_effects_ = client.stopping;
  HandleAuthenticated(client, verb, args, message);
  suppress_effects_ = false;
  // Whatever the handler wrote now waits in held_output until release_at, or for good when
  // held_forever.
  if (client.capturing) {
    client.capturing = false;
    client.held = true;
    client.held_forever = delay < 0;
    client.release_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay > 0 ? delay : 0);
  }
}

void EslServer::HandleAuthenticated(Client& client, const std::string& verb, const std::string& args,
                                    const esl::Message& message) {
  if (verb == "event") {
    HandleEvent(client, args);
  } else if (verb == "noevents") {
    client.all = client.all_custom = false;
    client.types.clear();
    client.subclasses.clear();
    Reply(client, "+OK no longer listening for events");
  } else if (verb == "api") {
    HandleApi(client, args);
  } else if (verb == "bgapi") {
    HandleBgapi(client, args);
  } else if (verb == "sendevent") {
    HandleSendevent(client, args, message);
  } else if (verb == "exit") {
    Reply(client, "+OK bye");
    SendNotice(client);
    CloseAfterFlush(client);
  } else {
    Reply(client, "-ERR command not found");
  }
}

// An optional format word comes first (json, xml or plain; plain when missing), then event names.
// For example "json CHANNEL_CREATE CUSTOM a::b" selects JSON and adds CHANNEL_CREATE and subclass
// a::b to the earlier subscriptions.
void EslServer::HandleEvent(Client& client, const std::string& args) {
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refused = refuse_subscriptions_;
  }
  // With refusals on, every event command gets the same error as one without keywords.
  if (refused) {
    Reply(client, "-ERR no keywords supplied");
    return;
  }
  std::vector<std::string> words = Words(args);
  esl::EventFormat format = esl::EventFormat::Plain;
  if (!words.empty()) {
    const std::string& first = words.front();
    bool isFormat = true;
    if (first == "json")
      format = esl::EventFormat::Json;
    else if (first == "xml")
      format = esl::EventFormat::Xml;
    else if (first == "plain")
      format = esl::EventFormat::Plain;
    else
      isFormat = false;
    if (isFormat) words.erase(words.begin());
  }
  // Everything after CUSTOM names a subclass; unknown names are skipped.
  Client next = Client();
  next.all = client.all;
  next.all_custom = client.all_custom;
  next.types = client.types;
  next.subclasses = client.subclasses;
  int keywords = 0;
  bool custom = false;
  bool customSubclass = false;
  for (const auto& word : words) {
    if (custom) {
      next.subclasses.insert(word);
      customSubclass = true;
      ++keywords;
      continue;
    }
    esl::EventType type;
    if (!esl::EventTypeFromName(word, &type)) continue;
    ++keywords;
    if (type == esl::EventType::CUSTOM)
      custom = true;
    else if (type == esl::EventType::ALL)
      next.all = true;
    else
      next.types.insert(type);
  }
  // CUSTOM with no subclass after it subscribes every subclass.
  if (custom && !customSubclass) next.all_custom = true;
  // With no known keyword, format and subscriptions stay as they were.
  if (keywords == 0) {
    Reply(client, "-ERR no keywords supplied");
    return;
  }
  client.format = format;
  client.all = next.all;
  client.all_custom = next.all_custom;
  client.types = std::move(next.types);
  client.subclasses = std::move(next.subclasses);
  Reply(client, std::string("+OK event listener enabled ") + esl::EventFormatName(format));
}

// A prefix matches the whole command or a start followed by a space, and the longest match wins.
// "version" matches "version" and "version short" but not "versionx". Unmatched commands get
// "+OK\n", or "-ERR NAME Command not found!\n" when SetUnknownApiIsError is on.
std::string EslServer::ApiReply(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string* best = nullptr;
  size_t bestLength = 0;
  for (const auto& entry : api_replies_) {
    const std::string& prefix = entry.first;
    const bool matches = command == prefix ||
                         (command.size() > prefix.size() && command.compare(0, prefix.size(), prefix) == 0 &&
                          command[prefix.size()] == ' ');
    if (matches && (!best || prefix.size() > bestLength)) {
      best = &entry.second;
      bestLength = prefix.size();
    }
  }
  if (best) return *best;
  if (!unknown_api_is_error_) return "+OK\n";
  return "-ERR " + command.substr(0, command.find(' ')) + " Command not found!\n";
}

// Headers every emitted event carries; the date and sequence values come from EventStamp::Now.
esl::HeaderList EslServer::StandardHeaders(const std::string& eventName) const {
  const EventStamp stamp = EventStamp::Now();
  return {
      {"Event-Name", eventName},
      {"Core-UUID", identity_.core_uuid},
      {"FreeSWITCH-Hostname", identity_.hostname},
      {"FreeSWITCH-Switchname", identity_.switchname},
      {"FreeSWITCH-IPv4", identity_.ipv4},
      {"FreeSWITCH-IPv6", identity_.ipv6},
      {"Event-Date-Local", stamp.date_local},
      {"Event-Date-GMT", stamp.date_gmt},
      {"Event-Date-Timestamp", stamp.timestamp},
      {"Event-Calling-File", "fsemu"},
      {"Event-Calling-Function", "fsemu"},
      {"Event-Calling-Line-Number", "0"},
      {"Event-Sequence", stamp.sequence},
  };
}

// The answer goes first, framed with Content-Length, and an API event naming the command follows
// to subscribers.
void EslServer::HandleApi(Client& client, const std::string& command) {
  const std::string body = ApiReply(command);
  Write(client, "Content-Type: api/response\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body);
  // The switch fires an API event for every api command.
  esl::HeaderList headers = StandardHeaders("API");
  std::string name;
  std::string argument;
  SplitVerb(command, &name, &argument);
  headers.emplace_back("API-Command", name);
  if (!argument.empty()) headers.emplace_back("API-Command-Argument", argument);
  Deliver(headers, "", nullptr);
}

// Answers at once with a new Job-UUID; the result of the command arrives only as the body of a
// BACKGROUND_JOB event.
void EslServer::HandleBgapi(Client& client, const std::string& command) {
  const std::string uuid = NewUuid();
  Reply(client, "+OK Job-UUID: " + uuid, {{"Job-UUID", uuid}});
  esl::HeaderList headers = StandardHeaders("BACKGROUND_JOB");
  std::string name;
  std::string argument;
  SplitVerb(command, &name, &argument);
  headers.emplace_back("Job-UUID", uuid);
  headers.emplace_back("Job-Command", name);
  if (!argument.empty()) headers.emplace_back("Job-Command-Arg", argument);
  Deliver(headers, ApiReply(command), nullptr);
}

// Always answered with +OK; an unknown event name is then simply not delivered.
void EslServer::HandleSendevent(Client& client, const std::string& name, const esl::Message& message) {
  const std::string uuid = NewUuid();
  Reply(client, "+OK " + uuid);
  esl::EventType type;
  if (!esl::EventTypeFromName(name, &type)) return;
  // The switch fires what it was sent, so subscribers see it too.
  esl::HeaderList headers = {{"Event-Name", esl::EventName(type)}};
  for (const auto& header : message.headers) {
    // The sent Content-Length is dropped because Deliver sets its own from the body.
    if (!esl::HeaderNameEquals(header.first, "Content-Length")) headers.push_back(header);
  }
  headers.emplace_back("Event-UUID", uuid);
  Deliver(headers, message.body, nullptr);
}

// Encodes the event at most once per format, indexed by the format's value in |encoded|, and
// writes it to every logged-in subscriber that wants it. |json|, when given, is sent verbatim to
// JSON subscribers. Returns how many clients got it.
int EslServer::Deliver(const esl::HeaderList& given, const std::string& body, const std::string* json) {
  if (suppress_effects_) return 0;
  esl::HeaderList headers;
  for (const auto& header : given) {
    // A given Content-Length is replaced when there is a body and kept when there is none.
    if (!(esl::HeaderNameEquals(header.first, "Content-Length") && !body.empty())) headers.push_back(header);
  }
  if (!body.empty()) headers.emplace_back("Content-Length", std::to_string(body.size()));
  const std::string* name = esl::FindHeader(headers, "Event-Name");
  const std::string* subclass = esl::FindHeader(headers, "Event-Subclass");
  // An event without a known Event-Name matches only ALL subscribers, through Wants.
  esl::EventType type = esl::EventType::CUSTOM;
  const bool known = name && esl::EventTypeFromName(*name, &type);
  const std::string subclassName = subclass ? *subclass : "";

  int delivered = 0;
  std::string encoded[3];
  for (auto& client : clients_) {
    if (client->closed || client->closing || !client->authenticated) continue;
    if (!client->Wants(known, type, subclassName)) continue;
    const auto index = static_cast<size_t>(client->format);
    if (encoded[index].empty()) {
      encoded[index] = FrameEvent(client->format, json && client->format == esl::EventFormat::Json
                                                      ? *json
                                                      : EncodeEvent(client->format, headers, body));
    }
    Write(*client, encoded[index]);
    ++delivered;
  }
  return delivered;
}

// 0 when the server is not running, since Call then runs nothing.
int EslServer::EmitEvent(const esl::HeaderList& headers, const std::string& body) {
  int delivered = 0;
  Call([&] { delivered = Deliver(headers, body, nullptr); });
  return delivered;
}

int EslServer::EmitEvent(const esl::Event& event) {
  return EmitEvent(event.CopyHeaders(), event.Body());
}

// -1 when the text does not parse as an event; otherwise the text itself goes to JSON subscribers.
int EslServer::EmitJson(const std::string& json) {
  const auto event = esl::Event::FromJson(json);
  if (!event) return -1;
  int delivered = 0;
  const esl::HeaderList headers = event->CopyHeaders();
  Call([&] { delivered = Deliver(headers, event->Body(), &json); });
  return delivered;
}

// Sends the bytes as they are to every logged-in client, whatever it subscribed to, which lets
// tests send broken frames.
int EslServer::EmitRaw(const std::string& bytes) {
  int delivered = 0;
  Call([&] {
    for (auto& client : clients_) {
      if (client->closed || client->closing || !client->authenticated) continue;
      Write(*client, bytes);
      ++delivered;
    }
  });
  return delivered;
}

// Fires SHUTDOWN first. With a positive linger each open client keeps getting replies until the
// linger ends, and Run then sends the notice and closes it. Otherwise each is noticed and closed
// now. Returns how many connections were open, logged in or not.
int EslServer::EmitShutdown(int lingerMs) {
  int clients = 0;
  Call([&] {
    Deliver(StandardHeaders("SHUTDOWN"), "", nullptr);
    const auto closeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(lingerMs);
    for (auto& client : clients_) {
      if (client->closed || client->closing) continue;
      ++clients;
      if (lingerMs > 0) {
        client->stopping = true;
        client->close_at = closeAt;
        continue;
      }
      SendNotice(*client);
      CloseAfterFlush(*client);
    }
  });
  return clients;
}

// Channel numbers continue across calls. The result is the client count for the last event only,
// and 0 when |count| is 0.
int EslServer::EmitChannelCreates(size_t count) {
  int clients = 0;
  Call([&] {
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(++next_channel_);
      esl::HeaderList headers = StandardHeaders("CHANNEL_CREATE");
      headers.insert(headers.end(), {{"Channel-State", "CS_INIT"},
                                     {"Unique-ID", "fsemu-channel-" + n},
                                     {"Call-Direction", "inbound"},
                                     {"variable_sip_from_uri", "caller" + n + "@192.0.2.1"},
                                     {"variable_sip_to_uri", "callee" + n + "@192.0.2.1"}});
      clients = Deliver(headers, "", nullptr);
    }
  });
  return clients;
}

// The header line lacks its colon.
std::string EslServer::MalformedFrame() {
  return "Content-Type text/event-json\n\n";
}

// Announces |bytes| of body but carries only the start of one, so a reader keeps waiting for the
// rest.
std::string EslServer::OversizedFrame(size_t bytes) {
  return "Content-Length: " + std::to_string(bytes) + "\nContent-Type: text/event-json\n\n{\"Event-Name\":";
}

// Writes |partial| first when given, so a client sees a cut frame before the close; returns how
// many connections were closed.
int EslServer::DropClients(const std::string& partial) {
  int clients = 0;
  Call([&] {
    for (auto& client : clients_) {
      if (client->closed || client->closing) continue;
      if (!partial.empty()) Write(*client, partial);
      CloseAfterFlush(*client);
      ++clients;
    }
  });
  return clients;
}

size_t EslServer::ClientCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_count_;
}

// Waits for exactly |count| open clients as last published by the loop, not at least.
bool EslServer::WaitForClientCount(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, DeadlineIn(timeoutMs), [&] { return client_count_ == count; });
}

// True once any client is logged in.
bool EslServer::WaitForClient(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, DeadlineIn(timeoutMs), [&] { return authenticated_count_ > 0; });
}

std::vector<EslCommand> EslServer::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<EslCommand> EslServer::Commands(int connection) const {
  std::vector<EslCommand> selected;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& command : commands_) {
    if (command.connection == connection) selected.push_back(command);
  }
  return selected;
}

bool EslServer::WaitForCommands(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, DeadlineIn(timeoutMs), [&] { return commands_.size() >= count; });
}

// |predicate| runs with mutex_ held, so it must not call methods of this server that lock it.
bool EslServer::WaitFor(const std::function<bool(const std::vector<EslCommand>&)>& predicate,
                        int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, DeadlineIn(timeoutMs), [&] { return predicate(commands_); });
}

void EslServer::ClearCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
}

}  // namespace fsemu
