// The agent's own share of FreeSWITCH's events; the dispatcher owns the rest.

#include "agent/IntercomAgent.h"
#include "agent/StatusReader.h"
#include "agent/TrunkCommands.h"
#include "esl/Event.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/GatewayStatus.h"
#include "eventlink/SofiaStatus.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// The query asks for the internal profile's registrations as XML. Its answer comes back under
// kRegistrationsAnswer to the on_answer handler below.
constexpr const char* kRegistrationsQuery = "sofia xmlstatus profile internal reg";
constexpr const char* kRegistrationsAnswer = "registrations";

}  // namespace

void IntercomAgent::register_event_handlers_() {
  // Where the cloud trunk learns its gateway's registration state.
  auto updateGatewayStatus = [this](GatewayStatus status) {
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::update_gateway_status_ - "
                               << kTrunkGateway << " gateway status: " << GatewayStatusText(status));
    trunk_->UpdateGatewayStatus(status);
  };
  auto gatewayEvent = [updateGatewayStatus](const esl::Event& event, const std::string&) {
    // Events from which TrunkGatewayStatus yields no status are ignored.
    if (auto status = TrunkGatewayStatus(event)) updateGatewayStatus(*status);
  };
  events_->on_custom("sofia::gateway_state", gatewayEvent);
  events_->on_custom("sofia::gateway_add", gatewayEvent, false);
  events_->on_answer(kRegistrationsAnswer, [this](const std::string& answer) {
    const std::time_t now = qv::GetKestrin().GetClock().WallNow();
    const std::vector<std::string> aors = RegisteredAors(answer);
    // Every AOR in one answer is noted with the same wall-clock time. The devices are told of a
    // change only if at least one AOR came back.
    for (const std::string& aor : aors) registrations_.Note(aor, now);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::registrations - FreeSWITCH holds "
                               << aors.size() << " registration(s) of the internal profile");
    if (!aors.empty()) notify_device_changed_();
  });
  events_->on_custom("sofia::register", [this](const esl::Event& event, const std::string&) {
    const std::string* user = event.GetHeader("from-user");
    const std::string* host = event.GetHeader("from-host");
    // The registration is noted as user@host only when both headers are present. The device change
    // is signalled in every case.
    if (user && host) registrations_.Note(*user + "@" + *host, qv::GetKestrin().GetClock().WallNow());
    notify_device_changed_();
  });
  events_->on_link_state([this](bool running, bool changed) {
    // At every attach, now that the agent sees FreeSWITCH running: it
    // fetches the trunk's gateway, and says who registered before the link.
    if (running) {
      trunk_->OnFreeswitchAttached();
      events_->ask(kRegistrationsQuery, kRegistrationsAnswer);
    }
    if (!changed) return;
    // The trunk hears of a shutdown only on a real change to not running, before the drivers are
    // told.
    if (!running) trunk_->OnFreeswitchShutdown();
    LOG4CPLUS_INFO(Log(), "Freeswitch is " << (running ? "" : "not ") << "running.");
    for (qv::IIntercomProxy* driver : sip_devices_.Drivers()) driver->SetFreeswitchRunning(running);
    // When FreeSWITCH stops, the devices are notified, since their registration view no longer
    // holds.
    if (!running) notify_device_changed_();
  });
}

std::string IntercomAgent::trunk_status() const {
  // With no trunk object the status reads "idle".
  return trunk_ ? trunk_->StatusText() : "idle";
}

IntercomAgent::Reply IntercomAgent::status_report() const {
  return StatusReader(*this).Read();
}

bool IntercomAgent::SendDtmf(const std::string& aor, const std::string& tone) const {
  return events_->SendDtmf(aor, tone);
}

}  // namespace qv_videointercom
