#pragma once
// The daemon's local control socket: a UNIX stream socket, mode 0600. A
// client writes one request, shuts down its side, and reads the answer.
// Clients are served at once, each on a thread of its own, up to a limit.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "ControlProtocol.h"
#include "kestrin/Thread.h"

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

 private:
  void Serve();
  void HandleClient(int client);

  // At most this many clients at once; one more is answered with an error.
  static constexpr std::size_t kMaxClients = 16;

  struct Session {
    qv::Thread thread;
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
  qv::Thread thread_;
  std::list<std::unique_ptr<Session>> sessions_;  // the accepting thread's, then Stop()'s
};

}  // namespace intercomd
