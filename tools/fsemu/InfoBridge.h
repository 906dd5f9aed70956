#pragma once
// Two switches of a multi-residence installation, joined as their SIP
// profiles would be: a SIP INFO that a client has one switch send
// ("sendevent SEND_INFO") reaches the other switch's clients as the
// RECV_INFO event FreeSWITCH fires for an out-of-dialog INFO it receives.
//
// The bridge takes over both servers' command callbacks (|observe| still
// sees every command) and delivers on a thread of its own, so that neither
// server thread ever waits for the other.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fsemu/EslServer.h"

namespace fsemu {

class InfoBridge {
 public:
  // |observe| is called on the sending server's thread with 0 for |first|'s
  // commands and 1 for |second|'s; it must not call back into a server.
  InfoBridge(EslServer& first, EslServer& second,
             const std::function<void(int side, const EslCommand& command)>& observe = nullptr);
  ~InfoBridge();
  InfoBridge(const InfoBridge&) = delete;
  InfoBridge& operator=(const InfoBridge&) = delete;

  // INFO messages handed to a subscribed client of the other switch so far.
  std::size_t Delivered() const;

  // The RECV_INFO headers for a "sendevent SEND_INFO" command: the content
  // type and the user and host parts of its "from-uri" and "to-uri".
  static esl::HeaderList RecvInfoHeaders(const EslCommand& sent);

 private:
  struct Pending {
    EslServer* to;
    esl::HeaderList headers;
    std::string body;
  };
  // Shared with the callbacks, which a server may still be running when the
  // bridge goes.
  struct Queue {
    void Relay(EslServer& to, const EslCommand& command);
    void Run();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Pending> pending;
    std::size_t delivered = 0;
    bool stopping = false;
  };

  EslServer& first_;
  EslServer& second_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread thread_;
};

}  // namespace fsemu
