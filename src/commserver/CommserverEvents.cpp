#include "commserver/CommserverEvents.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "commserver/CommserverManager.h"
#include "esl/Event.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/SofiaStatus.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/Log.h"
#include "kestrin/QVBaseDriver.h"

namespace qv_videointercom {
namespace {

constexpr const char* kCommserverProfile = "commserver";
constexpr const char* kProfileQuery = "sofia xmlstatus profile commserver";
constexpr const char* kProfileAnswer = "commserver-profile";

const char* NameOrEmpty(const std::string& text) {
  return text.empty() ? "empty" : text.c_str();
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

// The address FreeSWITCH saw a SIP INFO come from. Its RECV_INFO carries
// one only for an INFO inside a call, never for the residences' INFOs.
std::string NetworkAddress(const esl::Event& event) {
  for (const char* header : {"variable_sip_network_ip", "Caller-Network-Addr"}) {
    std::string value = event.HeaderOr(header);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

std::string GetCSModeString(CommserverMode mode) {
  switch (mode) {
    case Client:
      return "Client";
    case Server:
      return "Server";
    case Disabled:
      return "Disabled";
    default:
      LOG4CPLUS_ERROR(Log(), "GetCSModeString: Value has not been set");
      return "Not Set";
  }
}

CommserverEvents::CommserverEvents(qv::QVBaseDriver& driver, CommserverManager& manager,
                                   event_socket_patron& link)
    : driver_(driver), manager_(manager), link_(link) {}

void CommserverEvents::Register(EventDispatcher& dispatcher) {
  dispatcher_ = &dispatcher;
  dispatcher.on_answer(kProfileAnswer, [this](const std::string& answer) { on_profile_state_(answer); });
  dispatcher.on_event(esl::EventType::RECV_INFO,
                      [this](const esl::Event& event, const std::string&) { esl_handle_recv_info_(event); });
  dispatcher.on_custom("sofia::profile_start",
                       [this](const esl::Event& event, const std::string&) { esl_profile_started_(event); });
  dispatcher.on_link_state([this](bool running, bool) { update_state_due_to_freeswitch_status_(running); });
}

bool CommserverEvents::OnTimerExpired(qv::ID::Timer id) {
  if (id == 0 || id != commserver_reload_timer_) return false;
  on_commserver_reload_timer_();
  return true;
}

void CommserverEvents::Stop() {
  driver_.KillTimer(commserver_reload_timer_, true);
}

void CommserverEvents::esl_profile_started_(const esl::Event& event) {
  profile_started_(event.HeaderOr("profile_name"), event.HeaderOr("profile_uri"));
}

void CommserverEvents::on_profile_state_(const std::string& answer) {
  if (manager_.GetMode() != Client) return;
  if (const std::optional<std::string> url = ProfileUrl(answer)) {
    profile_started_(kCommserverProfile, *url);
    return;
  }
  // Not running yet: its start will be reported; should it not come, the
  // profile is restarted as after a failed STUN request.
  LOG4CPLUS_DEBUG(Log(), "Retrying STUN request");
  driver_.KillTimer(commserver_reload_timer_, true);
  commserver_reload_timer_ = driver_.AddTimer(stun_delay_.Wait(), qv::kSeconds, true);
}

void CommserverEvents::profile_started_(const std::string& name, const std::string& uri) {
  LOG4CPLUS_DEBUG(Log(), "profile: " << name << " started with uri: " << uri);
  if (manager_.GetMode() != Client || name != kCommserverProfile) return;

  driver_.KillTimer(commserver_reload_timer_, true);
  // FreeSWITCH reports port 0 when STUN found no public address.
  if (!EndsWith(uri, ":0")) {
    stun_delay_.Reset();
    LOG4CPLUS_INFO(Log(), "STUN request succesful");
    manager_.SetStunAddress(StunAddressOf(uri));
    LOG4CPLUS_INFO(Log(), "STUN address is " << manager_.GetStunAddress());
    return;
  }
  LOG4CPLUS_INFO(Log(), "STUN request failed, retrying request");
  stun_delay_.Grow();
  commserver_reload_timer_ = driver_.AddTimer(stun_delay_.Wait(), qv::kSeconds, true);
}

void CommserverEvents::on_commserver_reload_timer_() {
  // The timer stays armed: the next profile start or link state change settles it.
  LOG4CPLUS_DEBUG(Log(), "Reloading commserver profile due to STUN failure");
  link_.queue_command("sofia profile commserver restart reloadxml");
}

void CommserverEvents::update_state_due_to_freeswitch_status_(bool running) {
  driver_.KillTimer(commserver_reload_timer_, true);
  if (!running || manager_.GetMode() != Client || !dispatcher_) return;
  // The profile's start at FreeSWITCH's boot came before the link could
  // hear it: FreeSWITCH says how the profile stands.
  LOG4CPLUS_DEBUG(Log(), "Asking FreeSWITCH for the commserver profile's address");
  dispatcher_->ask(kProfileQuery, kProfileAnswer);
}

bool CommserverEvents::is_residence_controller_(const std::string& address) const {
  if (address.empty()) return false;
  const std::vector<ResidenceController> controllers = manager_.CopyControllers();
  return std::any_of(
      controllers.begin(), controllers.end(),
      [&address](const ResidenceController& controller) { return controller.GetAddress() == address; });
}

void CommserverEvents::esl_handle_recv_info_(const esl::Event& event) {
  LOG4CPLUS_TRACE(Log(), "CommserverEvents::esl_handle_recv_info_");
  // Anyone who can send SIP to this controller can send an INFO: only the
  // residences a comm server serves may fire events on it.
  if (manager_.GetMode() != Server) {
    LOG4CPLUS_WARN(
        Log(),
        "CommserverEvents::esl_handle_recv_info_: Ignoring message: this controller is not a comm server");
    return;
  }
  // What FreeSWITCH reports of the sender: the hosts of its From and its
  // Contact, both of which a sender writes itself, and, only for an INFO
  // inside a call, the address it came from. Every one given must be a
  // residence's; the From and Contact must be there.
  const std::string from = event.HeaderOr("SIP-From-Host");
  const std::string contact = event.HeaderOr("SIP-Contact-Host");
  const std::string network = NetworkAddress(event);
  for (const auto& [what, address] : {std::pair<const char*, const std::string&>{"From host", from},
                                      std::pair<const char*, const std::string&>{"Contact host", contact}}) {
    if (!is_residence_controller_(address)) {
      LOG4CPLUS_WARN(Log(), "CommserverEvents::esl_handle_recv_info_: Ignoring message: its "
                                << what << " " << NameOrEmpty(address) << " is not a residence controller");
      return;
    }
  }
  if (!network.empty() && !is_residence_controller_(network)) {
    LOG4CPLUS_WARN(Log(), "CommserverEvents::esl_handle_recv_info_: Ignoring message from "
                              << network << ": not a residence controller");
    return;
  }

  // The decoded event's body is the INFO's "_body": a command message.
  const std::string& info = event.Body();
  LOG4CPLUS_TRACE(Log(), "CommserverEvents::esl_handle_recv_info_: _body: " << info);
  const qv::ICmdMessage::Ptr message = driver_.CreateCommandMessageFromXml(info);
  if (!message) {
    LOG4CPLUS_ERROR(Log(), "CommserverEvents::esl_handle_recv_info_: XML is malformed");
    return;
  }
  if (message->GetName() != "SEND_REMOTE_EVENT") {
    LOG4CPLUS_WARN(Log(), "CommserverEvents::esl_handle_recv_info_: Ignoring message: command "
                              << message->GetName() << " is not SEND_REMOTE_EVENT");
    return;
  }
  const std::int64_t remoteId = message->GetParamNumber("id");
  const std::string eventName = message->GetParamString("name");
  LOG4CPLUS_TRACE(Log(), "CommserverEvents::esl_handle_recv_info_ remoteEventId:" << remoteId << " eventName:"
                                                                                  << eventName);
  if (remoteId == 0 || eventName.empty()) {
    LOG4CPLUS_ERROR(Log(), "CommserverEvents::esl_handle_recv_info_: XML is missing required parameters");
    return;
  }

  // The remote id only has to be there: the local event of that name fires.
  CommServerEvent::Ptr local = manager_.GetEvents()->FindByName(eventName);
  if (!local) {
    LOG4CPLUS_ERROR(Log(),
                    "CommserverEvents::esl_handle_recv_info_: Could not find local event name " << eventName);
    return;
  }
  LOG4CPLUS_INFO(Log(), "CommserverEvents::esl_handle_recv_info_: Firing event: ID="
                            << local->GetId() << ", Name=" << eventName);
  driver_.FireEvent(local->GetId(), eventName);
}

}  // namespace qv_videointercom
