/*
 * Ties the FreeSWITCH process and the event socket link to the agent's feature lifecycle.
 * Construction kills and disables the process and subscribes to link state changes, which it
 * passes on to the drivers. Start enables the process and then starts the link, Stop stops the
 * link, and Release disables the process again. Status reads the link status once and builds the
 * event_link, freeswitch and calls elements from it.
 */
#include "freeswitch/FreeswitchFeature.h"

#include <ctime>
#include <string>

#include "eventlink/EventDispatcher.h"
#include "eventlink/event_socket_patron.h"
#include "feature/StatusText.h"
#include "feature/Sysman.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
FreeswitchFeature::FreeswitchFeature(AgentContext& context) : context_(context) {
  // FreeSWITCH stays down until the agent can configure it.
  KillFreeswitch();
  EnableFreeswitch(false);
  context.events.on_link_state([this](bool running, bool changed) {
    // Reports of an unchanged state are dropped, so the drivers and the board hear only
    // transitions.
    if (!changed) return;
    // Fixed log text.
    LOG4CPLUS_INFO(Log(), "Freeswitch is " << (running ? "" : "not ") << "running.");
    for (qv::IIntercomProxy* driver : context_.home.devices.Drivers()) driver->SetFreeswitchRunning(running);
    if (!running) context_.board.devices_changed();
  });
}

void FreeswitchFeature::Start() {
  EnableFreeswitch(true);
  context_.link.start();
}

void FreeswitchFeature::Stop() {
  context_.link.stop();
}

void FreeswitchFeature::Release() {
  EnableFreeswitch(false);
}

void FreeswitchFeature::Status(qv::XmlNode& status) const {
  const event_socket_patron::LinkStatus link = context_.link.link_status();
  auto node = status.AddChild("event_link");
  node->SetAttribute("attached", Flag(link.attached));
  if (link.attached) node->SetAttribute("since", UtcText(link.attached_since));
  // attaches counts every attach including the first, so 3 attaches report 2 reconnects and 0
  // reports 0.
  node->SetAttribute("reconnects", std::to_string(link.attaches > 0 ? link.attaches - 1 : 0));
  if (link.lost_at != 0) node->SetAttribute("last_lost", UtcText(link.lost_at));
  if (!link.lost_reason.empty()) node->SetAttribute("last_lost_reason", link.lost_reason);

  // Only an attached link tells whether FreeSWITCH runs.
  const bool running = link.attached && context_.events.freeswitch_running();
  auto freeswitch = status.AddChild("freeswitch");
  freeswitch->SetAttribute("running", Flag(running));
  freeswitch->SetAttribute("state", !link.attached ? "unknown" : running ? "running" : "stopped");
  status.AddChild("calls")->SetAttribute("channels",
                                         std::to_string(context_.events.freeswitch_channels().size()));
}

}  // namespace qv_videointercom
