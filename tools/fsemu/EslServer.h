#pragma once
// A stand-in for FreeSWITCH's event socket (mod_event_socket, inbound mode)
// on 127.0.0.1, behaving as the switch was seen to behave: greeting,
// password check, subscriptions, api/bgapi/sendevent/exit replies and events
// framed as the switch frames them. It records every command it receives so
// tests can check what a client sent, and lets tests break the connection in
// the ways a real switch does (drop, shutdown, refusal, restart).
//
// One thread owns every socket; the public calls hand their work to it and
// return once it is done, so they are safe from any thread.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "esl/Event.h"
#include "esl/HeaderList.h"
#include "esl/MessageParser.h"
#include "fsemu/SwitchIdentity.h"

namespace fsemu {

// One command block as a client sent it.
struct EslCommand {
  int connection = 0;       // 1 for the first client accepted since construction, 2 for the next...
  std::string line;         // first line, as received ("sendevent SEND_INFO")
  esl::HeaderList headers;  // following header lines (sendevent)
  std::string body;
  // Read but neither executed nor answered: the server closed the connection
  // instead (DropOnApiCommand).
  bool dropped = false;
  // Answered but not carried out: it came after the SHUTDOWN event of a
  // stopping switch (EmitShutdown with a linger).
  bool ignored = false;
};

class EslServer {
 public:
  static constexpr const char* kDefaultPassword = "TideRun";
  // A client that reads nothing is dropped past this much unsent output.
  static constexpr size_t kMaxPendingOutput = 64 * 1024 * 1024;
  // SetReplyDelay: the reply never comes.
  static constexpr int kNever = -1;
  static constexpr size_t kEvery = static_cast<size_t>(-1);

  // |port| 0 picks a free port at the first Start(); later Start() calls
  // reuse the port of the first.
  explicit EslServer(int port = 0, std::string password = kDefaultPassword);
  ~EslServer();
  EslServer(const EslServer&) = delete;
  EslServer& operator=(const EslServer&) = delete;

  // Listens and serves. False (see LastError()) when the port cannot be
  // bound. Starting a running server does nothing.
  bool Start();
  // Closes every client at once, without notice (as a killed switch would),
  // and stops listening. Recorded commands are kept.
  void Stop();
  bool Running() const;
  int Port() const;
  std::string LastError() const;

  void SetPassword(const std::string& password);
  // Body of the api/response for commands equal to |prefix| or starting with
  // |prefix| and a blank; the longest matching prefix wins. Built in:
  // "version", "hostname", "xml_flush_cache", "sofia xmlstatus profile
  // internal reg" (no registrations) and "sofia xmlstatus profile" (no such
  // profile) as the switch answers them.
  void SetApiReply(const std::string& prefix, const std::string& body);
  // Commands without a reply get "+OK\n", or with |error| true the switch's
  // "-ERR <name> Command not found!\n".
  void SetUnknownApiIsError(bool error);
  // New clients are closed as soon as they are accepted.
  void SetRefuseConnections(bool refuse);
  // Clients are closed right after their password is accepted, as by a
  // switch that takes the login and then drops it.
  void SetDropAfterLogin(bool drop);
  // The next |count| commands whose verb is |verb| ("event", "api",
  // "sendevent"...) are answered |delayMs| late, or never (kNever), as by a
  // busy or hung switch. Replies keep command order, so what the client sends
  // after such a command waits too; events still flow. 0 ms disarms.
  void SetReplyDelay(const std::string& verb, int delayMs, size_t count = kEvery);
  // Every "event ..." is answered "-ERR no keywords supplied".
  void SetRefuseSubscriptions(bool refuse);
  // Called on the server thread for every command, in order (the CLI prints
  // them). It must not call back into the server.
  void SetCommandCallback(std::function<void(const EslCommand&)> callback);

  // Sends an event with exactly these headers (and body, adding
  // Content-Length and "_body" as the switch does) to every authenticated
  // client subscribed to its Event-Name, or to its Event-Subclass for
  // CUSTOM, in the client's format. Returns the number of clients.
  int EmitEvent(const esl::HeaderList& headers, const std::string& body = "");
  int EmitEvent(const esl::Event& event);
  // The same from a JSON text, sent byte for byte to json subscribers.
  // -1 when the text is not a JSON object.
  int EmitJson(const std::string& json);
  // Bytes as they are to every authenticated client, whatever it subscribed:
  // for framing tests.
  int EmitRaw(const std::string& bytes);
  // SHUTDOWN to its subscribers, then a disconnect notice and the close, to
  // every client. With |lingerMs|, as a real switch stopping: the clients
  // stay for that long, and whatever they send meanwhile is answered as
  // usual but not carried out (recorded with |ignored|). Returns the number
  // of clients.
  int EmitShutdown(int lingerMs = 0);
  // |count| CHANNEL_CREATE events of distinct inbound calls that never end.
  int EmitChannelCreates(size_t count);
  // A message that does not parse (a header line without a colon).
  int EmitMalformed() { return EmitRaw(MalformedFrame()); }
  // An event announcing a body of |bytes| (the client's limit is 16 MiB);
  // only the header block and a little of the body are sent.
  int EmitOversized(size_t bytes) { return EmitRaw(OversizedFrame(bytes)); }
  static std::string MalformedFrame();
  static std::string OversizedFrame(size_t bytes);
  // Closes every client, after writing |partial| (for example half a
  // message). Returns the number of clients.
  int DropClients(const std::string& partial = "");

  // The |nth| api command received from now on, on any connection (1: the
  // next one), is read but neither executed nor answered: its connection is
  // closed at once, as by a switch that dies right then. Replies written
  // before still reach the client. The command is recorded with |dropped|
  // set. Counting then starts over, |times| drops in all; 0 disarms.
  void DropOnApiCommand(size_t nth, size_t times = 1);

  // Clients connected, authenticated or not; a client the server is closing
  // (drop, shutdown, wrong password) no longer counts.
  size_t ClientCount() const;
  // Waits until exactly |count| clients are connected.
  bool WaitForClientCount(size_t count, int timeoutMs) const;
  // Waits until at least one client has authenticated.
  bool WaitForClient(int timeoutMs) const;

  std::vector<EslCommand> Commands() const;
  // Commands of one connection, in order.
  std::vector<EslCommand> Commands(int connection) const;
  bool WaitForCommands(size_t count, int timeoutMs) const;
  bool WaitFor(const std::function<bool(const std::vector<EslCommand>&)>& predicate, int timeoutMs) const;
  void ClearCommands();

 private:
  struct Client;

  void Run();
  // Runs |work| on the server thread and waits for it; false when the server
  // is not running (|work| not run).
  bool Call(const std::function<void()>& work);
  void Wake();

  // Server thread only.
  void Accept();
  void Read(Client& client);
  void Flush(Client& client);
  void Handle(Client& client, const esl::Message& message);
  void HandleAuthenticated(Client& client, const std::string& verb, const std::string& args,
                           const esl::Message& message);
  void HandleEvent(Client& client, const std::string& args);
  void HandleApi(Client& client, const std::string& command);
  void HandleBgapi(Client& client, const std::string& command);
  void HandleSendevent(Client& client, const std::string& name, const esl::Message& message);
  void Reply(Client& client, const std::string& text, const esl::HeaderList& extra = {});
  void Process(Client& client);
  void Release(Client& client);
  // When the reply to a command of |verb| is due: now (0), later (ms) or never.
  int ReplyDelayFor(const std::string& verb);
  void Write(Client& client, const std::string& bytes);
  void CloseAfterFlush(Client& client);
  void SendNotice(Client& client);
  int Deliver(const esl::HeaderList& headers, const std::string& body, const std::string* json);
  std::string ApiReply(const std::string& command) const;
  bool DropDue();
  esl::HeaderList StandardHeaders(const std::string& eventName) const;
  void Record(const EslCommand& command);
  void PublishCounts();

  std::mutex control_mutex_;  // serialises Start() and Stop()
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int port_;
  std::string password_;
  SwitchIdentity identity_;
  std::map<std::string, std::string> api_replies_;
  bool unknown_api_is_error_ = false;
  bool refuse_ = false;
  bool drop_after_login_ = false;
  bool refuse_subscriptions_ = false;
  struct Delay {
    int ms = 0;
    size_t left = 0;
  };
  std::map<std::string, Delay> reply_delays_;
  uint64_t next_channel_ = 0;      // server thread only
  bool suppress_effects_ = false;  // server thread only
  size_t drop_nth_ = 0;
  size_t drop_countdown_ = 0;
  size_t drops_left_ = 0;
  std::function<void(const EslCommand&)> callback_;
  std::string last_error_;
  std::vector<EslCommand> commands_;
  size_t client_count_ = 0;
  size_t authenticated_count_ = 0;

  // Hand-off to the server thread.
  bool running_ = false;
  bool stopping_ = false;
  std::vector<std::function<void()>> work_;
  uint64_t work_done_ = 0;
  uint64_t work_queued_ = 0;
  std::thread thread_;
  std::thread::id thread_id_;
  int wake_fd_ = -1;
  int listen_fd_ = -1;

  // Server thread only.
  std::vector<std::unique_ptr<Client>> clients_;
  int next_connection_ = 1;
};

}  // namespace fsemu
