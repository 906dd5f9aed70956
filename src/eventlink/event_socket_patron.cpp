#include "eventlink/event_socket_patron.h"

#include "agent/Log.h"

namespace qv_videointercom {
namespace {

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

event_socket_patron::event_socket_patron(IntercomAgent* agent, esl_encapsulator* handle)
    : handle_(handle), agent_(agent) {}

event_socket_patron::~event_socket_patron() = default;

void event_socket_patron::register_for_event(const std::string& name, int format) {
  if (name.empty()) {
    LOG4CPLUS_TRACE(Log(), "event_socket_patron::register_for_event empty value");
    return;
  }
  if (format > ESL_EVENT_TYPE_JSON) {
    LOG4CPLUS_TRACE(Log(), "event_socket_patron::register_for_event not json");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(subscriptions_mutex_);
    subscriptions_[name] = format;
  }
  registration_pending_ = true;
}

void event_socket_patron::register_for_event(const std::string& name, const std::string& param, int format) {
  if (name.empty()) {
    LOG4CPLUS_TRACE(Log(), "event_socket_patron::register_for_event empty value");
    return;
  }
  if (param.empty()) {
    LOG4CPLUS_TRACE(Log(), "event_socket_patron::register_for_event empty param");
    return;
  }
  register_for_event(name + " " + param, format);
}

bool event_socket_patron::queue_command(const std::string& command) {
  if (command.empty() || HasLineBreak(command)) {
    LOG4CPLUS_WARN(Log(), "ESL: event_socket_patron::queue_command: refusing a command with a line break");
    return false;
  }
  std::lock_guard<std::mutex> lock(command_mutex_);
  commands_.push_back(command);
  return true;
}

bool event_socket_patron::queue_info_event(const std::string& to_host, const std::string& from_host,
                                           const std::string& body) {
  if (HasLineBreak(to_host) || HasLineBreak(from_host)) {
    LOG4CPLUS_WARN(Log(), "ESL: event_socket_patron::queue_info_event: refusing a host with a line break");
    return false;
  }
  std::lock_guard<std::mutex> lock(info_mutex_);
  info_events_.push_back({to_host, from_host, body});
  return true;
}

std::map<std::string, int> event_socket_patron::subscriptions() const {
  std::lock_guard<std::mutex> lock(subscriptions_mutex_);
  return subscriptions_;
}

std::vector<std::string> event_socket_patron::queued_commands() const {
  std::lock_guard<std::mutex> lock(command_mutex_);
  return {commands_.begin(), commands_.end()};
}

std::vector<event_socket_patron::info_event> event_socket_patron::queued_info_events() const {
  std::lock_guard<std::mutex> lock(info_mutex_);
  return {info_events_.begin(), info_events_.end()};
}

}  // namespace qv_videointercom
