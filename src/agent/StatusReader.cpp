/*
 * Read builds the status document by calling one helper per part in a fixed order, each appending
 * its own child to the same node. The helpers only read through the agent's accessors (the event
 * socket patron, the event dispatcher, the HTTP server, the SIP devices, the registrations, the
 * groups, the comm-server manager and the trunk), so producing a report changes nothing. UtcText
 * and Flag give every time and boolean the same textual form.
 */
#include "agent/StatusReader.h"

#include <ctime>
#include <string>

#include "agent/IntercomAgent.h"
#include "agent/TrunkCommands.h"
#include "commserver/CommserverManager.h"
#include "directory/CommserverMode.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/event_socket_patron.h"
#include "fsconfig/HttpServer.h"

namespace qv_videointercom {
namespace {

// gmtime_r fills a broken-down UTC time; the 32-byte buffer holds the 20 characters of the format
// plus its NUL, for example 0 becomes "1970-01-01T00:00:00Z".
std::string UtcText(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

const char* Flag(bool value) {
  return value ? "true" : "false";
}

void EventLink(const IntercomAgent& agent, const qv::XmlNode::Ptr& status) {
  const event_socket_patron::LinkStatus link = agent.patron().link_status();
  auto node = status->AddChild("event_link");
  node->SetAttribute("attached", Flag(link.attached));
  if (link.attached) node->SetAttribute("since", UtcText(link.attached_since));
  // attaches counts every attach, the first included, so reconnects is one less: 3 attaches report
  // "2", and 0 attaches report 0 instead of going negative.
  node->SetAttribute("reconnects", std::to_string(link.attaches > 0 ? link.attaches - 1 : 0));
  // A lost_at of 0 means the link was never lost, so the attribute is left out.
  if (link.lost_at != 0) node->SetAttribute("last_lost", UtcText(link.lost_at));
  if (!link.lost_reason.empty()) node->SetAttribute("last_lost_reason", link.lost_reason);
}

// Only an attached link tells whether FreeSWITCH runs.
void Freeswitch(const IntercomAgent& agent, const qv::XmlNode::Ptr& status) {
  // With a detached link, running is false and state reads "unknown" rather than "stopped",
  // because the dispatcher's answer is not consulted.
  const bool known = agent.patron().link_status().attached;
  const bool running = known && agent.events().freeswitch_running();
  auto node = status->AddChild("freeswitch");
  node->SetAttribute("running", Flag(running));
  node->SetAttribute("state", !known ? "unknown" : running ? "running" : "stopped");
}

void ConfigurationServer(const IntercomAgent& agent, const qv::XmlNode::Ptr& status) {
  auto node = status->AddChild("configuration_server");
  const auto& server = agent.http_server();
  // A missing server also reports running as false; waiting_for is added whenever the agent is not
  // initialised, whether or not a server exists.
  node->SetAttribute("running", Flag(server && server->running()));
  // It starts, and the endpoints are made, once there is an address.
  if (!agent.intercom_initialised()) {
    node->SetAttribute("waiting_for", "an IPv4 address (retrying every " +
                                          std::to_string(IntercomAgent::kAddressRetrySeconds) + " s)");
  }
  // Without a server, no port and no counters are reported.
  if (!server) return;
  node->SetAttribute("port", std::to_string(server->port()));
  const HttpServer::Counters counters = server->counters();
  node->SetAttribute("answered", std::to_string(counters.answered));
  node->SetAttribute("errors", std::to_string(counters.errors));
  node->SetAttribute("refused", std::to_string(counters.refused));
  for (const std::string& peer : counters.refused_peers) node->AddChild("refused_peer", peer);
}

void Endpoints(const IntercomAgent& agent, const qv::XmlNode::Ptr& status) {
  auto node = status->AddChild("endpoints");
  for (const SharedSipDevice& device : agent.sip_devices().Devices()) {
    auto endpoint = node->AddChild("endpoint");
    endpoint->SetAttribute("aor", device->Key());
    endpoint->SetAttribute("name", device->Name());
    // A mobile user is checked first, then a door station; every other device is reported as a
    // panel.
    const char* kind = device->IsMobileUser() ? "mobile" : device->IsDoorStation() ? "door_station" : "panel";
    endpoint->SetAttribute("kind", kind);
    // LastRegistered gives an optional time: when it is empty, registered is "false" and
    // last_registered is left out.
    const auto registered = agent.registrations().LastRegistered(device->Key());
    endpoint->SetAttribute("registered", Flag(registered.has_value()));
    if (registered) endpoint->SetAttribute("last_registered", UtcText(*registered));
  }
}

void Groups(const IntercomAgent& agent, const qv::XmlNode::Ptr& status) {
  auto node = status->AddChild("groups");
  for (const IntercomGroup::Ptr& group : agent.groups().Groups()) {
    auto entry = node->AddChild("group");
    entry->SetAttribute("name", group->Name());
    entry->SetAttribute("members", std::to_string(group->Members().size()));
  }
}

}  // namespace

qv::XmlNode::Ptr StatusReader::Read() const {
  auto status = qv::CreateXmlNode("status");
  EventLink(agent_, status);
  Freeswitch(agent_, status);
  ConfigurationServer(agent_, status);
  Endpoints(agent_, status);
  Groups(agent_, status);
  status->AddChild("commserver")->SetAttribute("mode", CommserverModeText(agent_.commserver().GetMode()));
  auto trunk = status->AddChild("trunk");
  trunk->SetAttribute("status", agent_.trunk_status());
  // The realm attribute appears only while the trunk has a non-empty realm.
  if (!agent_.trunk_realm().empty()) trunk->SetAttribute("realm", agent_.trunk_realm());
  // channels is the number of entries the dispatcher currently holds for FreeSWITCH channels.
  status->AddChild("calls")->SetAttribute("channels",
                                          std::to_string(agent_.events().freeswitch_channels().size()));
  return status;
}

}  // namespace qv_videointercom
