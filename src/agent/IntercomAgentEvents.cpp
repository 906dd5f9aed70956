// FreeSWITCH events: their way from the link's worker onto the work queue,
// the handler table, and what each handler changes and reports.

#include <algorithm>
#include <exception>

#include "agent/IntercomAgent.h"
#include "agent/TrunkCommands.h"
#include "esl/Event.h"
#include "eventlink/EventParams.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "remote/CommserverManager.h"

namespace qv_videointercom {
namespace {

constexpr const char* kTrunkGateway = "if-trunk";
constexpr const char* kCommserverProfile = "commserver";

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
    default:
      return nullptr;
  }
}

bool IsQuietCallEvent(esl::EventType type) {
  return type == esl::EventType::CHANNEL_STATE || type == esl::EventType::CHANNEL_CALLSTATE ||
         type == esl::EventType::CHANNEL_EXECUTE || type == esl::EventType::INBOUND_CHAN ||
         type == esl::EventType::OUTBOUND_CHAN;
}

// "sip:mod_sofia@203.0.113.7:5080" gives "203.0.113.7": the third piece
// between ':' and '@', empty pieces counted.
std::string StunAddressOf(const std::string& uri) {
  size_t start = 0;
  for (int piece = 0; piece < 2; ++piece) {
    const size_t separator = uri.find_first_of(":@", start);
    if (separator == std::string::npos) return {};
    start = separator + 1;
  }
  return uri.substr(start, uri.find_first_of(":@", start) - start);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Where a SIP INFO came from: the address FreeSWITCH saw it come from, else
// the host its From header names.
std::string InfoSender(const esl::Event& event) {
  for (const char* header : {"variable_sip_network_ip", "Caller-Network-Addr", "SIP-From-Host"}) {
    std::string value = event.HeaderOr(header);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

void IntercomAgent::register_esl_events_() {
  auto subscribe = [this](esl::EventType type, esl_handler handler) {
    const std::string name = esl::EventName(type);
    esl_handlers_[name] = handler;
    event_socket_patron_->register_for_event(name, ESL_EVENT_TYPE_JSON);
  };
  const std::string custom = esl::EventName(esl::EventType::CUSTOM);
  esl_handlers_[custom] = &IntercomAgent::esl_handle_CUSTOM_;
  for (const char* subclass : {"sofia::gateway_state", "sofia::register", "sofia::profile_start"}) {
    event_socket_patron_->register_for_event(custom, subclass, ESL_EVENT_TYPE_JSON);
  }
  using T = esl::EventType;
  for (T type : {T::CHANNEL_CREATE, T::CHANNEL_DESTROY, T::CHANNEL_STATE, T::CHANNEL_CALLSTATE,
                 T::CHANNEL_ANSWER, T::CHANNEL_HANGUP, T::CHANNEL_EXECUTE, T::CHANNEL_PROGRESS,
                 T::CHANNEL_OUTGOING, T::INBOUND_CHAN, T::OUTBOUND_CHAN}) {
    subscribe(type, &IntercomAgent::esl_handle_call_events_);
  }
  subscribe(T::API, &IntercomAgent::esl_handle_api_events_);
  subscribe(T::BACKGROUND_JOB, &IntercomAgent::esl_handle_BACKGROUND_JOB_);
  subscribe(T::RECV_INFO, &IntercomAgent::esl_handle_recv_info_);
  subscribe(T::STARTUP, &IntercomAgent::esl_handle_link_state_);
  subscribe(T::SHUTDOWN, &IntercomAgent::esl_handle_link_state_);
}

void IntercomAgent::post_esl_event(std::unique_ptr<esl::Event> event) {
  event_socket_patron_->post_event(std::move(event));
}

std::vector<std::string> IntercomAgent::pending_esl_event_names() const {
  return event_socket_patron_->pending_event_names();
}

void IntercomAgent::dispatch_esl_event(const esl::Event& received) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::dispatch_esl_event");
  // Events still queued when the link stopped belong to a FreeSWITCH the
  // agent no longer follows.
  if (!event_socket_patron_->is_running()) return;

  std::string body = received.Body();
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::dispatch_esl_eventevent body: " << body);
  body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());

  std::unique_ptr<esl::Event> decoded;
  const esl::Event* event = &received;
  if (received.HeaderOr("content-type") == "text/event-json") {
    decoded = esl::Event::FromJson(body);
    if (!decoded) {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::dispatch_esl_event - dropping an event whose body is not JSON");
      return;
    }
    event = decoded.get();
  }

  auto handler = esl_handlers_.find(event->HeaderOr("Event-Name"));
  if (handler == esl_handlers_.end()) return;
  try {
    (this->*handler->second)(*event, body);
  } catch (const std::exception& error) {
    LOG4CPLUS_ERROR(Log(), "IntercomAgent::dispatch_esl_event - handler failed: " << error.what());
  }
}

std::string IntercomAgent::get_esl_event_params_(const esl::Event& event) const {
  std::string params = EslEventParams(event);
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::get_esl_event_params_ - event params: " << params);
  return params;
}

void IntercomAgent::esl_handle_call_events_(const esl::Event& event, const std::string& body) {
  const esl::EventType type = event.Type();
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_call_events_: Received a requested ESL call event");
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_call_events_ call event name: "
                             << NameOrEmpty(event.HeaderOr("Event-Name"))
                             << ", id: " << static_cast<int>(type) << ", body: " << NameOrEmpty(body));
  ManageFreeswitchChannel(event);
  if (const char* metric = CallMetricName(type)) {
    RecordFSEventMetric(metric, get_esl_event_params_(event));
    if (type == esl::EventType::CHANNEL_DESTROY) DeleteFreeswitchChannel(event);
    return;
  }
  if (!IsQuietCallEvent(type)) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::esl_handle_call_events_ - unregistered event caught by handler");
  }
}

void IntercomAgent::esl_handle_api_events_(const esl::Event& event, const std::string& body) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_api_events_: Received a requested ESL API event");
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_api_events_ API event - name: "
                             << NameOrEmpty(event.HeaderOr("Event-Name")) << ", id: "
                             << static_cast<int>(event.Type()) << ", body: " << NameOrEmpty(body));
  if (event.Type() != esl::EventType::API) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::esl_handle_api_events_ - unregistered event caught by handler");
  }
}

void IntercomAgent::esl_handle_BACKGROUND_JOB_(const esl::Event&, const std::string&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_BACKGROUND_JOB_ - Received an ESL BACKGROUND_JOB event");
}

void IntercomAgent::esl_handle_CUSTOM_(const esl::Event& event, const std::string&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_CUSTOM_ Received an ESL CUSTOM event");
  const std::string subclass = event.HeaderOr("Event-Subclass");
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_CUSTOM_: subclass: " << subclass);
  if (subclass == "sofia::gateway_add") {
    if (event.HeaderOr("Gateway") == kTrunkGateway) update_gateway_status_(OFFLINE);
  } else if (subclass == "sofia::gateway_state") {
    const std::string state = event.HeaderOr("State");
    const std::string gateway = event.HeaderOr("Gateway");
    LOG4CPLUS_TRACE(Log(),
                    "IntercomAgent::esl_handle_CUSTOM_: processing subclass sofia::gateway_state: Gateway: "
                        << gateway << ", State: " << state);
    if (gateway == kTrunkGateway) update_gateway_status_(GatewayStatusFromState(state));
  } else if (subclass == "sofia::register") {
    notify_device_changed_();
  } else if (subclass == "sofia::profile_start") {
    esl_profile_started_(event);
  }
}

void IntercomAgent::esl_profile_started_(const esl::Event& event) {
  const std::string name = event.HeaderOr("profile_name");
  const std::string uri = event.HeaderOr("profile_uri");
  LOG4CPLUS_DEBUG(Log(), "profile: " << name << " started with uri: " << uri);
  if (commserver_manager_->GetMode() != Client || name != kCommserverProfile) return;

  KillTimer(commserver_reload_timer_, true);
  // FreeSWITCH reports port 0 when STUN found no public address.
  if (!EndsWith(uri, ":0")) {
    stun_delay_.Reset();
    LOG4CPLUS_INFO(Log(), "STUN request succesful");
    commserver_manager_->SetStunAddress(StunAddressOf(uri));
    LOG4CPLUS_INFO(Log(), "STUN address is " << commserver_manager_->GetStunAddress());
    return;
  }
  LOG4CPLUS_INFO(Log(), "STUN request failed, retrying request");
  stun_delay_.Grow();
  commserver_reload_timer_ = AddTimer(stun_delay_.Wait(), qv::kSeconds, true);
}

void IntercomAgent::on_commserver_reload_timer_() {
  // The timer stays armed: the next profile start or link state change settles it.
  LOG4CPLUS_DEBUG(Log(), "Reloading commserver profile due to STUN failure");
  event_socket_patron_->queue_command("sofia profile commserver restart reloadxml");
}

void IntercomAgent::update_gateway_status_(GatewayStatus status) {
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::update_gateway_status_ - "
                             << kTrunkGateway << " gateway status: " << GatewayStatusText(status));
  trunk_->UpdateGatewayStatus(status);
}

void IntercomAgent::esl_handle_link_state_(const esl::Event& event, const std::string&) {
  // Across a lost link or a stopped switch, channel events were missed:
  // the channels of before are gone or cannot be followed.
  forget_freeswitch_channels_();
  if (event.Type() == esl::EventType::STARTUP) {
    if (!freeswitch_running_) {
      freeswitch_running_ = true;
      update_freeswitch_status_on_proxies_(true);
    }
  } else if (event.Type() == esl::EventType::SHUTDOWN) {
    // The link reports one SHUTDOWN per failed reconnect; only the first counts.
    if (freeswitch_running_) {
      freeswitch_running_ = false;
      update_gateway_status_(OFFLINE);
      update_freeswitch_status_on_proxies_(false);
      notify_device_changed_();
    }
  }
  update_state_due_to_freeswitch_status_();
}

void IntercomAgent::update_freeswitch_status_on_proxies_(bool running) {
  LOG4CPLUS_INFO(Log(), "Freeswitch is " << (running ? "" : "not ") << "running.");
  for (qv::IIntercomProxy* driver : sip_devices_.Drivers()) driver->SetFreeswitchRunning(running);
}

void IntercomAgent::update_state_due_to_freeswitch_status_() {
  KillTimer(commserver_reload_timer_, true);
  if (!freeswitch_running_ || commserver_manager_->GetMode() != Client) return;
  LOG4CPLUS_DEBUG(Log(), "Retrying STUN request");
  commserver_reload_timer_ = AddTimer(stun_delay_.Wait(), qv::kSeconds, true);
}

bool IntercomAgent::is_residence_controller_(const std::string& address) const {
  if (address.empty()) return false;
  const std::vector<ResidenceController> controllers = commserver_manager_->CopyControllers();
  return std::any_of(
      controllers.begin(), controllers.end(),
      [&address](const ResidenceController& controller) { return controller.GetAddress() == address; });
}

void IntercomAgent::esl_handle_recv_info_(const esl::Event& event, const std::string&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_recv_info_");
  // Anyone who can send SIP to this controller can send an INFO: only the
  // residences a comm server serves may fire events on it.
  if (commserver_manager_->GetMode() != Server) {
    LOG4CPLUS_WARN(
        Log(),
        "IntercomAgent::esl_handle_recv_info_: Ignoring message: this controller is not a comm server");
    return;
  }
  const std::string sender = InfoSender(event);
  if (!is_residence_controller_(sender)) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::esl_handle_recv_info_: Ignoring message from "
                              << NameOrEmpty(sender) << ": not a residence controller");
    return;
  }

  // The decoded event's body is the INFO's "_body".
  const std::string& info = event.Body();
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_recv_info_: _body: " << info);
  auto document = qv::CreateXmlDocument(info);
  if (!document) {
    LOG4CPLUS_ERROR(Log(), "IntercomAgent::esl_handle_recv_info_: XML is malformed");
    return;
  }
  qv::XmlNode::Ptr root = document->GetRoot();
  if (!root) {
    LOG4CPLUS_ERROR(Log(), "IntercomAgent::esl_handle_recv_info_: Cannot find root Node");
    return;
  }
  qv::XmlNode::Ptr command = root->GetChild("command");
  qv::XmlNode::Ptr params = root->GetChild("params");
  if (!command || !params) {
    LOG4CPLUS_ERROR(Log(), "IntercomAgent::esl_handle_recv_info_: XML is missing required parameters");
    return;
  }
  const std::string name_of_command = command->InnerXml();
  if (name_of_command != "SEND_REMOTE_EVENT") {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::esl_handle_recv_info_: Ignoring message: command "
                              << name_of_command << " is not SEND_REMOTE_EVENT");
    return;
  }

  int remote_id = 0;
  std::string event_name;
  for (const qv::XmlNode::Ptr& param : params->GetChildren()) {
    const std::string pname = param->GetChildData("name");
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_recv_info_ name:" << pname);
    qv::XmlNode::Ptr value = param->GetChild("value");
    if (pname == "id") {
      remote_id = value ? value->GetDataNumber("static") : 0;
      LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_recv_info_ remoteEventId:" << remote_id);
    } else if (pname == "name") {
      event_name = value ? value->GetData("static") : std::string();
      LOG4CPLUS_TRACE(Log(), "IntercomAgent::esl_handle_recv_info_ eventName:" << event_name);
    }
  }
  if (remote_id == 0 || event_name.empty()) {
    LOG4CPLUS_ERROR(Log(), "IntercomAgent::esl_handle_recv_info_: XML is missing required parameters");
    return;
  }

  // The remote id only has to be there: the local event of that name fires.
  CommServerEvent::Ptr local = commserver_manager_->GetEvents()->FindByName(event_name);
  if (!local) {
    LOG4CPLUS_ERROR(Log(),
                    "IntercomAgent::esl_handle_recv_info_: Could not find local event name " << event_name);
    return;
  }
  LOG4CPLUS_INFO(Log(), "IntercomAgent::esl_handle_recv_info_: Firing event: ID=" << local->GetId()
                                                                                  << ", Name=" << event_name);
  FireEvent(local->GetId(), event_name);
}

}  // namespace qv_videointercom
