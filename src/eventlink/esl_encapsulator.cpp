#include "eventlink/esl_encapsulator.h"

namespace qv_videointercom {

esl_encapsulator::esl_encapsulator(int timeout_ms) : timeout_ms_(timeout_ms) {
  connection_.SetReplyTimeout(timeout_ms);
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

esl::Status esl_encapsulator::sendevent(const esl::Event& event) {
  return connection_.SendEvent(event);
}

esl::Status esl_encapsulator::events(esl::EventFormat format, const std::string& value) {
  return connection_.Events(format, value);
}

esl::Status esl_encapsulator::recv_event_timed(int ms, bool check_q, std::unique_ptr<esl::Event>* out) {
  return connection_.RecvEventTimed(ms, check_q, out);
}

}  // namespace qv_videointercom
