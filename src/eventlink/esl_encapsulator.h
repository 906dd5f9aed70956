#pragma once
// Every call the agent makes into the event socket client goes through this
// class, so that tests can put another client in its place. Only the link's
// worker thread calls it.

#include <memory>
#include <string>

#include "esl/Connection.h"
#include "esl/Event.h"
#include "esl/EventType.h"
#include "esl/Status.h"
#include "kestrin/Clock.h"

namespace qv_videointercom {

class esl_encapsulator {
 public:
  // A hung FreeSWITCH must not hold the worker past the link's stop: the
  // connection and every wait for a command reply are bounded by this.
  static constexpr int kDefaultTimeoutMs = 2000;
  // A subscription not answered within this counts as a lost link: a busy
  // switch may answer late, a deaf one not at all.
  static constexpr int kSubscribeTimeoutMs = 5000;

  explicit esl_encapsulator(int timeoutMs = kDefaultTimeoutMs, int subscribeTimeoutMs = kSubscribeTimeoutMs);
  virtual ~esl_encapsulator();
  esl_encapsulator(const esl_encapsulator&) = delete;
  esl_encapsulator& operator=(const esl_encapsulator&) = delete;

  virtual bool connected() const;
  virtual esl::Status connect(const std::string& host, int port, const std::string& user,
                              const std::string& password);
  virtual void disconnect();
  virtual esl::Status send(const std::string& text);
  // Sends and waits for the reply, whose body goes to |reply| when it is
  // not null; see esl::Connection::Execute().
  virtual esl::Status execute(const std::string& text, std::string* reply);
  // After a command lost the connection: whether the switch may have run it.
  virtual bool command_may_have_run() const;
  virtual esl::Status sendevent(const esl::Event& event);
  virtual esl::Status events(esl::EventFormat format, const std::string& value);
  virtual esl::Status recv_event_timed(int ms, bool checkQ, std::unique_ptr<esl::Event>* out);
  // Why the connection was last lost; empty when not known.
  virtual std::string lost_reason() const;
  // The switch sent its SHUTDOWN event on this connection.
  virtual bool switch_stopping() const;

 private:
  int timeout_ms_;
  int subscribe_timeout_ms_;
  esl::Connection connection_{&qv::Clock::RealNow};  // socket waits: real time
};

}  // namespace qv_videointercom
