#include "eventlink/event_socket_patron.h"

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "esl/Event.h"
#include "esl/Status.h"
#include "eventlink/esl_encapsulator.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"
#include "kestrin/Thread.h"

namespace qv_videointercom {
namespace {

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

bool Failed(esl::Status status) {
  return status != esl::Status::Success;
}

// What the switch or the connection said, fit for a log line and a status
// screen: printable ASCII, bounded.
std::string Printable(const std::string& text) {
  constexpr std::size_t kMax = 200;
  std::string out;
  for (const char c : text.substr(0, kMax)) out += c >= 0x20 && c < 0x7f ? c : '?';
  return out;
}

// Messages read at most when a connection goes, so that a switch that keeps
// talking cannot hold the worker there.
constexpr int kMaxDrained = 10000;

void LogStopFailure(const char* what) noexcept {
  try {
    LOG4CPLUS_ERROR(Log(), "ESL: event_socket_patron: the worker could not be joined: " << what);
  } catch (...) {
  }
}

void LogWorkerFailure(const char* what) noexcept {
  try {
    LOG4CPLUS_ERROR(Log(), "ESL: event_socket_patron: the worker ended on an error: " << what);
  } catch (...) {
  }
}

}  // namespace

event_socket_patron::event_socket_patron(event_backlog::DispatchFn dispatch, event_backlog::PostFn post,
                                         esl_encapsulator* handle)
    : handle_(handle), backlog_(std::move(dispatch), std::move(post)) {}

event_socket_patron::~event_socket_patron() {
  try {
    stop();
  } catch (const std::exception& error) {
    // join can throw; a destructor must not. The worker has been told to end.
    LogStopFailure(error.what());
  } catch (...) {
    LogStopFailure("unknown error");
  }
}

void event_socket_patron::register_for_event(const std::string& name, int format) {
  if (name.empty()) {
    LOG4CPLUS_TRACE(Log(), "event_socket_patron::register_for_event empty value");
    return;
  }
  if (format > ESL_EVENT_TYPE_JSON) {
    LOG4CPLUS_TRACE(Log(), "event_socket_patron::register_for_event not json");
    return;
  }
  std::lock_guard<std::mutex> lock(subscriptions_mutex_);
  subscriptions_[name] = format;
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

void event_socket_patron::start() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_ || !handle_) return;
  qv::Kestrin& host = qv::GetKestrin();
  host_ = host.GetConfigManager().Get("esl_host");
  port_ = host.GetConfigManager().GetInt("esl_port");
  password_ = host.GetConfigManager().Get("esl_password");
  clock_ = &host.GetClock();

  auto ended = std::make_shared<std::promise<void>>();
  ended_ = ended->get_future();
  thread_ = std::make_unique<qv::Thread>(
      "vi.patron",
      [this, ended] {
        // Nothing may leave a thread's entry: it would end the process.
        try {
          run_();
        } catch (const std::exception& error) {
          LogWorkerFailure(error.what());
        } catch (...) {
          LogWorkerFailure("unknown error");
        }
        ended->set_value();
      },
      kStackSize);
}

void event_socket_patron::stop() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  running_ = false;
  stop_requested_ = true;
  // First, so that a worker waiting for room in the backlog ends too, and
  // the agent's work queue is not held up by events nobody will follow.
  backlog_.close();
  if (clock_) clock_->Wake();
  if (!thread_ || !thread_->Joinable()) return;
  // Timed by the future: a thread handle joins without a time limit.
  if (ended_.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
    thread_->Join();
    return;
  }
  // Every wait of the worker is bounded (connect, command replies, receive),
  // so this ends; leaving it running could let it reach a destroyed agent.
  LOG4CPLUS_WARN(
      Log(),
      "ESL: event_socket_patron::stop: the worker did not end within a second; waiting for its current step");
  thread_->Join();
}

bool event_socket_patron::queue_command(const std::string& command) {
  if (command.empty() || HasLineBreak(command)) {
    LOG4CPLUS_WARN(Log(), "ESL: event_socket_patron::queue_command: refusing a command with a line break");
    return false;
  }
  std::lock_guard<std::mutex> lock(command_mutex_);
  commands_.push_back({command, ""});
  return true;
}

bool event_socket_patron::queue_query(const std::string& command, const std::string& name) {
  if (name.empty() || !queue_command(command)) return false;
  std::lock_guard<std::mutex> lock(command_mutex_);
  commands_.back().query = name;
  return true;
}

bool event_socket_patron::queue_info_event(const std::string& toHost, const std::string& fromHost,
                                           const std::string& body) {
  if (HasLineBreak(toHost) || HasLineBreak(fromHost)) {
    LOG4CPLUS_WARN(Log(), "ESL: event_socket_patron::queue_info_event: refusing a host with a line break");
    return false;
  }
  std::lock_guard<std::mutex> lock(info_mutex_);
  info_events_.push_back({toHost, fromHost, body});
  return true;
}

event_socket_patron::LinkStatus event_socket_patron::link_status() const {
  LinkStatus status;
  status.attached = link_up_ && running_;
  status.attached_since = attached_since_;
  status.attaches = attaches_;
  status.lost_at = lost_at_;
  std::lock_guard<std::mutex> lock(lost_reason_mutex_);
  status.lost_reason = lost_reason_;
  return status;
}

std::map<std::string, int> event_socket_patron::subscriptions() const {
  std::lock_guard<std::mutex> lock(subscriptions_mutex_);
  return subscriptions_;
}

std::vector<std::string> event_socket_patron::queued_commands() const {
  std::lock_guard<std::mutex> lock(command_mutex_);
  std::vector<std::string> texts;
  texts.reserve(commands_.size());
  for (const Command& command : commands_) texts.push_back(command.text);
  return texts;
}

std::vector<event_socket_patron::InfoEvent> event_socket_patron::queued_info_events() const {
  std::lock_guard<std::mutex> lock(info_mutex_);
  return {info_events_.begin(), info_events_.end()};
}

void event_socket_patron::run_() {
  while (running_) {
    if (handle_->connected()) {
      settle_();
      watch_stopping_();
      send_queued_command_();
      send_info_event_();
      recv_event_();
      continue;
    }
    // Found disconnected: what the old connection still holds is delivered.
    if (link_up_.exchange(false)) note_lost_();
    cut_reason_.clear();
    drain_received_();
    if (std::exchange(attached_, false) && !settled_) {
      // Lost before it settled: a switch that takes the login and drops it
      // is retried with the growing delay, not at once.
      wait_before_retry_();
      continue;
    }
    if (attach_()) {
      attached_ = true;
      settled_ = false;
      attached_since_ = clock_->WallNow();
      ++attaches_;
      link_up_ = true;
      // A link that cannot subscribe hears nothing: lost, and retried with
      // the growing delay.
      if (!register_()) continue;
      if (!registration_pending_) subscribed_at_ = clock_->Now();
      post_event_(esl::EventType::STARTUP);
      continue;
    }
    post_event_(esl::EventType::SHUTDOWN);
    wait_before_retry_();
  }
  sever_();
}

void event_socket_patron::note_lost_() {
  lost_at_ = clock_->WallNow();
  std::string reason = cut_reason_.empty() ? handle_->lost_reason() : cut_reason_;
  reason = Printable(reason.empty() ? "the connection closed" : reason);
  {
    std::lock_guard<std::mutex> lock(lost_reason_mutex_);
    lost_reason_ = reason;
  }
  if (stopping_since_ && cut_reason_.empty()) {
    // The switch announced its shutdown: an ending it said it would make.
    LOG4CPLUS_INFO(Log(), "ESL: event_socket_patron: FreeSWITCH stopped; the link closed: " << reason);
  } else if (std::size_t held = 0; lost_log_.Allow(&held)) {
    LOG4CPLUS_WARN(Log(),
                   "ESL: event_socket_patron: the link to FreeSWITCH was lost: " << reason << HeldBack(held));
  }
}

void event_socket_patron::cut_(const std::string& reason) {
  cut_reason_ = reason;
  sever_();
}

void event_socket_patron::watch_stopping_() {
  if (!handle_->switch_stopping()) return;
  const qv::Clock::TimePoint now = clock_->Now();
  if (!stopping_since_) {
    stopping_since_ = now;
    LOG4CPLUS_INFO(Log(),
                   "ESL: event_socket_patron: FreeSWITCH is shutting down; what is queued waits "
                   "for the next connection");
  } else if (now - *stopping_since_ >= kStoppingLimit) {
    cut_("FreeSWITCH announced its shutdown and kept the link open");
  }
}

void event_socket_patron::settle_() {
  if (settled_ || !subscribed_at_ || clock_->Now() - *subscribed_at_ < kSettleTime) return;
  subscribed_at_.reset();
  delay_.Reset();
  next_wait_ = delay_.Wait();
  // Last: whoever sees the link settled sees the delay started over.
  settled_ = true;
}

void event_socket_patron::wait_before_retry_() {
  subscribed_at_.reset();
  const unsigned seconds = delay_.Wait();
  reconnect_wait_ = seconds;
  clock_->SleepFor(std::chrono::seconds(seconds), stop_requested_);
  reconnect_wait_ = 0;
  delay_.Grow();
  next_wait_ = delay_.Wait();
}

bool event_socket_patron::attach_() {
  if (handle_->connected()) return true;
  LOG4CPLUS_TRACE(Log(), "ESL: event_socket_patron::attach_: Attaching to the freeswitch event socket");
  const esl::Status status = handle_->connect(host_, port_, "", password_);
  if (Failed(status)) {
    LOG4CPLUS_TRACE(Log(), "ESL: event_socket_patron::attach_: Cant attach to the freeswitch event socket: "
                               << esl::StatusText(status));
    return false;
  }
  LOG4CPLUS_INFO(Log(), "ESL: event_socket_patron::attach_: Attached to the freeswitch event socket");
  registration_pending_ = true;
  stopping_since_.reset();
  return handle_->connected();
}

void event_socket_patron::sever_() {
  LOG4CPLUS_TRACE(Log(), "ESL: event_socket_patron::sever_: Severing the freeswitch event socket");
  // Replies that came before the cut still count; disconnect forgets them.
  if (running_) drain_received_();
  if (handle_->connected()) {
    handle_->disconnect();
    registration_pending_ = true;
  }
}

void event_socket_patron::drain_received_() {
  for (int i = 0; i < kMaxDrained && running_; ++i) {
    std::unique_ptr<esl::Event> message;
    handle_->recv_event_timed(0, true, &message);
    if (!message) return;
    post_event(std::move(message));
  }
}

bool event_socket_patron::handed_over_(esl::Status status, const std::string& what) {
  if (handle_->connected()) return true;  // answered, refused or still on its way: it reached the switch
  if (!handle_->command_may_have_run()) {
    // Not written whole, or the switch said goodbye before answering it:
    // it did not run, so it goes out first on the next connection.
    sever_();
    return false;
  }
  // Written, and the connection died without a word: the switch may have
  // run it. Sent again, it could run twice (a door released twice).
  if (std::size_t held = 0; send_failed_log_.Allow(&held)) {
    LOG4CPLUS_WARN(Log(), "ESL: event_socket_patron: the switch went away before answering "
                              << what << " (" << esl::StatusText(status)
                              << "); it may have run, so it is not sent again" << HeldBack(held));
  }
  sever_();
  return true;
}

bool event_socket_patron::held_after_shutdown_() {
  if (!handle_->switch_stopping()) return false;
  if (!stopping_since_) stopping_since_ = clock_->Now();
  // Answered or not, it came after the switch said it stops: the switch did
  // not carry it out, so it stays first for the next connection.
  if (!handle_->connected()) sever_();
  return true;
}

void event_socket_patron::send_queued_command_() {
  if (!handle_->connected() || handle_->switch_stopping()) return;
  Command command;
  {
    // A copy: queue_command never waits for a send. The worker alone takes
    // commands off, so the front stays this one.
    std::lock_guard<std::mutex> lock(command_mutex_);
    if (commands_.empty()) return;
    command = commands_.front();
  }
  LOG4CPLUS_TRACE(Log(), "ESL: event_socket_patron: Sending command: " << command.text);
  // One at a time, each with its reply, so that a lost connection tells
  // which command the switch took and which it did not.
  std::string reply;
  const esl::Status status =
      handle_->execute("api " + command.text + " \n\n", command.query.empty() ? nullptr : &reply);
  if (held_after_shutdown_()) return;
  if (!handed_over_(status, "the command \"" + command.text + "\"")) return;
  {
    std::lock_guard<std::mutex> lock(command_mutex_);
    commands_.pop_front();
  }
  if (command.query.empty() || status != esl::Status::Success) return;
  // The answer reaches the agent behind the events received before it.
  auto answer = esl::Event::Create(esl::EventType::COMMAND);
  answer->AddHeader(kQueryHeader, command.query);
  answer->SetBody(std::move(reply));
  post_event(std::move(answer));
}

void event_socket_patron::send_info_event_() {
  if (!handle_->connected() || handle_->switch_stopping()) return;
  InfoEvent info;
  {
    // As with commands: copied, and taken off once the switch has it.
    std::lock_guard<std::mutex> lock(info_mutex_);
    if (info_events_.empty()) return;
    info = info_events_.front();
  }
  auto event = esl::Event::Create(esl::EventType::SEND_INFO);
  event->AddHeader("profile", "commserver");
  event->AddHeader("content-type", "text/plain");
  event->AddHeader("to-uri", "sip:freeswitch@" + info.to_host);
  event->AddHeader("from-uri", "sip:freeswitch@" + info.from_host);
  event->SetBody(std::move(info.body));
  LOG4CPLUS_TRACE(Log(), "event_socket_patron::send_info_event_: Serialized: " << event->Serialize());
  const esl::Status status = handle_->sendevent(*event);
  if (held_after_shutdown_()) return;
  if (status != esl::Status::Success && handle_->connected()) {
    // Refused or unanswered: the switch has it; the link starts over.
    if (std::size_t held = 0; event_failed_log_.Allow(&held)) {
      LOG4CPLUS_WARN(Log(), "ESL: event_socket_patron::send_info_event_: Failed with error: "
                                << esl::StatusText(status) << HeldBack(held));
    }
    sever_();
  } else if (!handed_over_(status, "a SIP INFO")) {
    return;
  }
  std::lock_guard<std::mutex> lock(info_mutex_);
  info_events_.pop_front();
}

bool event_socket_patron::anything_queued_() const {
  {
    std::lock_guard<std::mutex> lock(command_mutex_);
    if (!commands_.empty()) return true;
  }
  std::lock_guard<std::mutex> lock(info_mutex_);
  return !info_events_.empty();
}

bool event_socket_patron::register_() {
  if (!handle_->connected() || !registration_pending_) return true;
  // A copy: each subscription may wait for FreeSWITCH's reply, and
  // register_for_event must not wait for that.
  std::map<std::string, int> subscriptions;
  {
    std::lock_guard<std::mutex> lock(subscriptions_mutex_);
    subscriptions = subscriptions_;
    registration_pending_ = false;
  }
  for (const auto& [key, format] : subscriptions) {
    // Left pending: a stop must not wait for the rest of the pass.
    if (!running_) {
      registration_pending_ = true;
      return true;
    }
    LOG4CPLUS_TRACE(Log(), "ESL: event_socket_patron::register_: Registering for event: \"" << key << "\"");
    const esl::Status status = handle_->events(static_cast<esl::EventFormat>(format), key);
    if (Failed(status)) {
      if (std::size_t held = 0; register_failed_log_.Allow(&held)) {
        LOG4CPLUS_WARN(Log(), "ESL: event_socket_patron::register_: Failed to register for event: \""
                                  << key << "\" with error: " << esl::StatusText(status) << HeldBack(held));
      }
      registration_pending_ = true;
      const std::string what = "the subscription to \"" + key + "\"";
      if (status == esl::Status::Break) {
        cut_("FreeSWITCH did not answer " + what + " in time");
      } else if (status == esl::Status::Fail && handle_->connected()) {
        cut_("FreeSWITCH refused " + what);
      } else {
        const std::string lost = handle_->lost_reason();
        cut_("the link was lost during " + what + (lost.empty() ? "" : ": " + lost));
      }
      return false;
    }
  }
  return true;
}

void event_socket_patron::recv_event_() {
  std::unique_ptr<esl::Event> event;
  // With more to send, only what has already arrived.
  const int waitMs = anything_queued_() && !handle_->switch_stopping() ? 0 : kReceiveWaitMs;
  const esl::Status status = handle_->recv_event_timed(waitMs, true, &event);
  if (status == esl::Status::Success && event) post_event(std::move(event));
}

void event_socket_patron::post_event(std::unique_ptr<esl::Event> event) {
  if (event) backlog_.push(std::move(event));
}

void event_socket_patron::post_event_(esl::EventType type) {
  post_event(esl::Event::Create(type));
}

}  // namespace qv_videointercom
