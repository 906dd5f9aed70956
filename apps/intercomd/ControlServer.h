#pragma once
// The daemon's local control socket: a UNIX stream socket, mode 0600. A
// client writes one request, shuts down its side, and reads the answer.
// Clients are served at once, each on a thread of its own, up to a limit.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace intercomd {

class ControlServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;

  explicit ControlServer(Handler handler);
  ~ControlServer();

  // Binds |path|. Fails when another process answers there; a stale socket
  // file is replaced.
  bool Start(const std::string& path, std::string* error);
  void Stop();

  // True when something accepts connections on |path|.
  static bool InUse(const std::string& path);
  // False with |error| set when |path| cannot be a control socket (too long,
  // or something other than a socket already there).
  static bool CheckPath(const std::string& path, std::string* error);

 private:
  void Serve();
  void HandleClient(int client);

  // At most this many clients at once; one more is answered with an error.
  static constexpr std::size_t kMaxClients = 16;

  struct Session {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void JoinFinishedSessions();

  Handler handler_;
  std::string path_;
  int listener_ = -1;
  // Readable once Stop() begins: wakes the accepting thread and ends every
  // request still being read.
  int wake_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::list<std::unique_ptr<Session>> sessions_;  // the accepting thread's, then Stop()'s
};

// An answer is one status line, then the reply XML for "REPLY":
// "REPLY\n<xml>\n", "NOREPLY\n" or "ERROR <text>\n".
std::string ReplyAnswer(const std::string& xml);
std::string NoReplyAnswer();
std::string ErrorAnswer(const std::string& text);

struct Answer {
  enum Kind { kReply, kNoReply, kError } kind = kError;
  std::string text;  // the reply XML, or the error text
};

// False for anything but a whole answer: nothing at all (the daemon closed
// the connection or died mid-request), a cut-off reply, or garbage.
bool ParseAnswer(const std::string& text, Answer* answer);

// The tones a "dtmf" request may carry: DTMF digits 0-9, A-D, * and #.
bool IsDtmf(const std::string& tones);

// The client side, used by intercomctl and tests. Returns false with |error|
// set when the daemon cannot be reached or gives no whole answer.
bool ControlRequest(const std::string& path, const std::string& request, Answer* answer, std::string* error);

}  // namespace intercomd
