/*
 * Forwards each call unchanged to one esl::Connection member and adds only the two timeouts fixed
 * at construction. timeout_ms_ bounds the connect and, as the reply timeout, every command reply.
 * subscribe_timeout_ms_ bounds each subscription instead.
 */
#include "eventlink/esl_encapsulator.h"

namespace qv_videointercom {

esl_encapsulator::esl_encapsulator(int timeoutMs, int subscribeTimeoutMs)
    : timeout_ms_(timeoutMs), subscribe_timeout_ms_(subscribeTimeoutMs) {
  // Set once here, so execute passes no time of its own and still waits at most timeoutMs.
  connection_.SetReplyTimeout(timeoutMs);
}

esl_encapsulator::~esl_encapsulator() = default;

bool esl_encapsulator::connected() const {
  return connection_.Connected();
}

esl::Status esl_encapsulator::connect(const std::string& host, int port, const std::string& user,
                                      const std::string& password) {
  return connection_.Connect(host, port, user, password, timeout_ms_);
}

void esl_encapsulator::disconnect() {
  connection_.Disconnect();
}

esl::Status esl_encapsulator::send(const std::string& text) {
  return connection_.Send(text);
}

esl::Status esl_encapsulator::execute(const std::string& text, std::string* reply) {
  return connection_.Execute(text, reply);
}

bool esl_encapsulator::command_may_have_run() const {
  return connection_.CommandMayHaveRun();
}

esl::Status esl_encapsulator::sendevent(const esl::Event& event) {
  return connection_.SendEvent(event);
}

esl::Status esl_encapsulator::events(esl::EventFormat format, const std::string& value) {
  // Subscriptions get their own limit on each call, 5000 ms by default against 2000 ms for
  // replies.
  return connection_.Events(format, value, subscribe_timeout_ms_);
}

esl::Status esl_encapsulator::recv_event_timed(int ms, bool checkQ, std::unique_ptr<esl::Event>* out) {
  return connection_.RecvEventTimed(ms, checkQ, out);
}

std::string esl_encapsulator::lost_reason() const {
  return connection_.LostReason();
}

// Reports only what the connection itself recorded; nothing in this class clears it.
bool esl_encapsulator::switch_stopping() const {
  return connection_.ShutdownSeen();
}

}  // namespace qv_videointercom
