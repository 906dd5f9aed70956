/*
 * Routes each event taken off the work queue to the handlers registered for its Event-Name, or for
 * CUSTOM events for its Event-Subclass. Before routing, it drops events once the link has stopped
 * and sends COMMAND answers to the handler named in the query header. It also strips line feeds
 * from the body and decodes JSON bodies. The constructor registers built-in handlers that keep the
 * channel list, emit call metrics and tell link listeners when FreeSWITCH starts or stops. Later
 * on_event and on_custom calls add to the same tables and subscribe the link.
 */
#include "eventlink/EventDispatcher.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "esl/Event.h"
#include "eventlink/EventParams.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// Keeps trace lines readable when a header or body is blank.
const char* NameOrEmpty(const std::string& text) {
  return text.empty() ? "empty" : text.c_str();
}

// The metric of each channel event that has one.
const char* CallMetricName(esl::EventType type) {
  switch (type) {
    case esl::EventType::CHANNEL_CREATE:
      return "chan-create";
    case esl::EventType::CHANNEL_DESTROY:
      return "chan-destroy";
    case esl::EventType::CHANNEL_ANSWER:
      return "chan-answer";
    case esl::EventType::CHANNEL_HANGUP:
      return "chan-hangup";
    case esl::EventType::CHANNEL_PROGRESS:
      return "chan-progress";
    case esl::EventType::CHANNEL_OUTGOING:
      return "chan-outgoing";
    // Other types have no metric; handle_call_event_ then decides whether to warn.
    default:
      return nullptr;
  }
}

// Channel events that are subscribed but carry no metric, so their arrival is expected and not
// warned about.
bool IsQuietCallEvent(esl::EventType type) {
  return type == esl::EventType::CHANNEL_STATE || type == esl::EventType::CHANNEL_CALLSTATE ||
         type == esl::EventType::CHANNEL_EXECUTE || type == esl::EventType::INBOUND_CHAN ||
         type == esl::EventType::OUTBOUND_CHAN;
}

// Anything else could end the command on the socket or confuse FreeSWITCH.
bool IsDtmf(const std::string& tone) {
  // For example, "12#" passes, while "" and "1 2" are refused.
  return !tone.empty() && tone.find_first_not_of("0123456789ABCD*#") == std::string::npos;
}

}  // namespace

// channels_ receives the raw pointer from link_, so link_ must be initialized first; its
// declaration ahead of channels_ ensures that.
EventDispatcher::EventDispatcher(std::shared_ptr<event_socket_patron> link, CallMetricSink metrics)
    : link_(std::move(link)), metrics_(std::move(metrics)), channels_(link_.get()) {
  using T = esl::EventType;
  // Every channel event shares one handler, and each on_event call also subscribes the link to
  // that type in JSON.
  for (T type : {T::CHANNEL_CREATE, T::CHANNEL_DESTROY, T::CHANNEL_STATE, T::CHANNEL_CALLSTATE,
                 T::CHANNEL_ANSWER, T::CHANNEL_HANGUP, T::CHANNEL_EXECUTE, T::CHANNEL_PROGRESS,
                 T::CHANNEL_OUTGOING, T::INBOUND_CHAN, T::OUTBOUND_CHAN}) {
    on_event(type,
             [this](const esl::Event& event, const std::string& body) { handle_call_event_(event, body); });
  }
  // Static members, so they need no this and convert straight to Handler.
  on_event(T::API, &EventDispatcher::handle_api_event_);
  on_event(T::BACKGROUND_JOB, &EventDispatcher::handle_background_job_);
  // CUSTOM events are subscribed by subclass, in on_custom.
  handlers_[esl::EventName(T::CUSTOM)].push_back(
      [this](const esl::Event& event, const std::string& body) { handle_custom_(event, body); });
  // Registering through on_event subscribes the link to both types; each event clears the channels
  // and informs link listeners.
  for (T type : {T::STARTUP, T::SHUTDOWN}) {
    on_event(type, [this](const esl::Event& event, const std::string&) { handle_link_state_(event); });
  }
}

void EventDispatcher::subscribe_(esl::EventType type) {
  // Every subscription asks for JSON bodies, which dispatch then decodes.
  link_->register_for_event(esl::EventName(type), ESL_EVENT_TYPE_JSON);
}

void EventDispatcher::on_event(esl::EventType type, Handler handler) {
  handlers_[esl::EventName(type)].push_back(std::move(handler));
  // Registering the same type twice stores two handlers, both of which run for each event, and
  // calls register_for_event again.
  subscribe_(type);
}

void EventDispatcher::on_custom(const std::string& subclass, Handler handler, bool subscribe) {
  custom_handlers_[subclass].push_back(std::move(handler));
  // With subscribe false only the table changes; the handler runs only if events of that subclass
  // reach dispatch anyway.
  if (subscribe) {
    link_->register_for_event(esl::EventName(esl::EventType::CUSTOM), subclass, ESL_EVENT_TYPE_JSON);
  }
}

void EventDispatcher::on_link_state(LinkListener listener) {
  link_listeners_.push_back(std::move(listener));
}

void EventDispatcher::ask(const std::string& command, const std::string& name) {
  link_->queue_query(command, name);
}

void EventDispatcher::on_answer(const std::string& name, AnswerHandler handler) {
  // One handler per name: a later registration replaces the earlier one.
  answer_handlers_[name] = std::move(handler);
}

void EventDispatcher::post(std::unique_ptr<esl::Event> event) {
  link_->post_event(std::move(event));
}

std::vector<std::string> EventDispatcher::pending_event_names() const {
  return link_->pending_event_names();
}

void EventDispatcher::run_(const Handler& handler, const esl::Event& event, const std::string& body) {
  try {
    // Catches std::exception so that one failing handler neither stops the ones after it nor
    // escapes dispatch; other thrown types still propagate.
    handler(event, body);
  } catch (const std::exception& error) {
    LOG4CPLUS_ERROR(Log(), "EventDispatcher::dispatch - handler failed: " << error.what());
  }
}

void EventDispatcher::dispatch(const esl::Event& received) {
  LOG4CPLUS_TRACE(Log(), "EventDispatcher::dispatch");
  // Events still queued when the link stopped belong to a FreeSWITCH the
  // agent no longer follows.
  if (!link_->is_running()) return;

  // Only the link makes COMMAND events: an answer to one of its queries.
  if (received.Type() == esl::EventType::COMMAND) {
    auto found = answer_handlers_.find(received.HeaderOr(event_socket_patron::kQueryHeader));
    // Answers whose query name has no registered handler are dropped without a log line.
    if (found == answer_handlers_.end()) return;
    try {
      found->second(received.Body());
    } catch (const std::exception& error) {
      LOG4CPLUS_ERROR(Log(), "EventDispatcher::dispatch - answer handler failed: " << error.what());
    }
    return;
  }

  LOG4CPLUS_TRACE(Log(), "EventDispatcher::dispatch event body: " << received.Body());
  // Line breaks go; most bodies have none, and are not copied.
  const std::string* body = &received.Body();
  std::string stripped;
  if (body->find('\n') != std::string::npos) {
    stripped = *body;
    stripped.erase(std::remove(stripped.begin(), stripped.end(), '\n'), stripped.end());
    body = &stripped;
  }

  std::unique_ptr<esl::Event> decoded;
  const esl::Event* event = &received;
  // Only an exact "text/event-json" content type is decoded, and it is the stripped body that gets
  // parsed.
  if (received.GetHeader("content-type") == "text/event-json") {
    decoded = esl::Event::FromJson(*body);
    if (!decoded) {
      LOG4CPLUS_DEBUG(Log(), "EventDispatcher::dispatch - dropping an event whose body is not JSON");
      return;
    }
    // decoded owns this event until dispatch returns, which outlives every handler call below.
    event = decoded.get();
  }

  // A JSON event is routed by the Event-Name inside its body, not by the outer headers.
  auto found = handlers_.find(event->HeaderOr("Event-Name"));
  if (found == handlers_.end()) return;
  // A copy: a handler may register another.
  const std::vector<Handler> handlers = found->second;
  for (const Handler& handler : handlers) run_(handler, *event, *body);
}

void EventDispatcher::handle_api_event_(const esl::Event& event, const std::string& body) {
  LOG4CPLUS_TRACE(Log(), "EventDispatcher::handle_api_event_: Received a requested ESL API event");
  LOG4CPLUS_TRACE(Log(), "EventDispatcher::handle_api_event_ API event - name: "
                             << NameOrEmpty(event.HeaderOr("Event-Name")) << ", id: "
                             << static_cast<int>(event.Type()) << ", body: " << NameOrEmpty(body));
  // Routing goes by Event-Name while this check goes by Type(); when the two disagree, the event
  // is only warned about.
  if (event.Type() != esl::EventType::API) {
    LOG4CPLUS_WARN(Log(), "EventDispatcher::handle_api_event_ - unregistered event caught by handler");
  }
}

void EventDispatcher::handle_background_job_(const esl::Event&, const std::string&) {
  LOG4CPLUS_TRACE(Log(), "EventDispatcher::handle_background_job_ - Received an ESL BACKGROUND_JOB event");
}

void EventDispatcher::handle_call_event_(const esl::Event& event, const std::string& body) {
  const esl::EventType type = event.Type();
  LOG4CPLUS_TRACE(Log(), "EventDispatcher::handle_call_event_: Received a requested ESL call event");
  LOG4CPLUS_TRACE(Log(), "EventDispatcher::handle_call_event_ call event name: "
                             << NameOrEmpty(event.HeaderOr("Event-Name"))
                             << ", id: " << static_cast<int>(type) << ", body: " << NameOrEmpty(body));
  // Manage updates the channel list from the event; here its result only chooses a trace line.
  switch (channels_.Manage(event)) {
    case FreeswitchChannelList::Change::Created:
      LOG4CPLUS_TRACE(
          Log(), "EventDispatcher::handle_call_event_ Creating channel: " << event.HeaderOr("Unique-ID"));
      break;
    case FreeswitchChannelList::Change::Removed:
      LOG4CPLUS_TRACE(
          Log(), "EventDispatcher::handle_call_event_ Deleting channel: " << event.HeaderOr("Unique-ID"));
      break;
    default:
      break;
  }
  // Metric events return here, skipping the quiet check. Without a sink the metric is skipped, but
  // CHANNEL_DESTROY still removes its channel.
  if (const char* metric = CallMetricName(type)) {
    if (metrics_) {
      const std::string params = EslEventParams(event);
      LOG4CPLUS_DEBUG(Log(), "EventDispatcher::handle_call_event_ - event params: " << params);
      metrics_(metric, params);
    }
    // Removal runs after the metric is emitted, and only a true result from Remove is traced.
    if (type == esl::EventType::CHANNEL_DESTROY && channels_.Remove(event)) {
      LOG4CPLUS_TRACE(
          Log(), "EventDispatcher::handle_call_event_ Deleting channel: " << event.HeaderOr("Unique-ID"));
    }
    return;
  }
  // A channel event that neither has a metric nor is listed as quiet is warned about.
  if (!IsQuietCallEvent(type)) {
    LOG4CPLUS_WARN(Log(), "EventDispatcher::handle_call_event_ - unregistered event caught by handler");
  }
}

void EventDispatcher::handle_custom_(const esl::Event& event, const std::string& body) {
  LOG4CPLUS_TRACE(Log(), "EventDispatcher::handle_custom_ Received an ESL CUSTOM event");
  const std::string subclass = event.HeaderOr("Event-Subclass");
  LOG4CPLUS_TRACE(Log(), "EventDispatcher::handle_custom_: subclass: " << subclass);
  auto found = custom_handlers_.find(subclass);
  if (found == custom_handlers_.end()) return;
  // Copied before running, as in dispatch.
  const std::vector<Handler> handlers = found->second;
  for (const Handler& handler : handlers) run_(handler, event, body);
}

void EventDispatcher::handle_link_state_(const esl::Event& event) {
  // Across a lost link or a stopped switch, channel events were missed:
  // the channels of before are gone or cannot be followed.
  if (const std::size_t forgotten = channels_.Clear()) {
    LOG4CPLUS_DEBUG(
        Log(), "EventDispatcher::handle_link_state_ - " << forgotten << " channel(s) ended with the link");
  }
  bool changed = false;
  if (event.Type() == esl::EventType::STARTUP) {
    // exchange returns the old value, so STARTUP counts as a change only from not running: false
    // to true gives changed true, and a second STARTUP gives false.
    changed = !freeswitch_running_.exchange(true);
  } else if (event.Type() == esl::EventType::SHUTDOWN) {
    // The link reports one SHUTDOWN per failed reconnect; only the first counts.
    changed = freeswitch_running_.exchange(false);
  }
  // Read after the exchange, so listeners see the state this event set.
  const bool running = freeswitch_running_;
  // Copied so a listener may register further listeners while the loop runs.
  const std::vector<LinkListener> listeners = link_listeners_;
  for (const LinkListener& listener : listeners) {
    try {
      listener(running, changed);
    } catch (const std::exception& error) {
      LOG4CPLUS_ERROR(Log(), "EventDispatcher::dispatch - link state listener failed: " << error.what());
    }
  }
}

bool EventDispatcher::SendDtmf(const std::string& aor, const std::string& tone) const {
  LOG4CPLUS_INFO(Log(), "EventDispatcher::SendDtmf - The tone sent was: " << tone << " for aor: " << aor);
  // Checked before any channel lookup, so a refused tone never reaches the link.
  if (!IsDtmf(tone)) {
    LOG4CPLUS_WARN(Log(), "EventDispatcher::SendDtmf - refusing a tone that is not made of DTMF digits");
    return false;
  }
  // False also when no live channel matches the aor.
  return channels_.SendDtmf(aor, tone);
}

}  // namespace qv_videointercom
