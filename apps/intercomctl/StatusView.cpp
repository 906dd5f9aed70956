/*
 * Turns the agent's <status> XML into either a plain-text screen or an indented JSON object, and
 * both walk the same children: event_link, freeswitch, configuration_server, endpoints, groups,
 * commserver, trunk and calls. Every lookup goes through Child, so a missing part reads as false,
 * zero, an empty string, an empty list or null instead of failing. Counts are parsed as unsigned
 * decimals, and anything that does not parse counts as 0.
 */
#include "StatusView.h"

#include <iomanip>
#include <sstream>

#include <json/json.h>

#include "kestrin/Text.h"

namespace intercomctl {
namespace {

// A null node or an absent child yields a fresh empty node of that name, so callers can chain
// GetAttribute and GetChildren without null checks; a status without <trunk>, for example, shows
// an empty trunk status and no realm.
qv::XmlNode::Ptr Child(const qv::XmlNode::Ptr& node, const char* name) {
  auto child = node ? node->GetChild(name) : nullptr;
  return child ? child : qv::CreateXmlNode(name);
}

// Only the exact text "true" counts; "TRUE", "1" or an absent attribute is false.
bool Bool(const qv::XmlNode::Ptr& node, const char* name) {
  return node->GetAttribute(name) == "true";
}

// An absent, negative or non-numeric attribute counts as 0, so "no such count" and "none yet" look
// the same.
Json::UInt64 Count(const qv::XmlNode::Ptr& node, const char* name) {
  return qv::ParseDecimal<std::uint64_t>(node->GetAttribute(name)).value_or(0);
}

// The attribute (a time, a reason), or null when it is absent.
Json::Value OrNull(const qv::XmlNode::Ptr& node, const char* name) {
  return node->HasAttribute(name) ? Json::Value(node->GetAttribute(name)) : Json::Value();
}

// "2026-12-13T11:30:00Z" as "2026-12-13 11:30:00 UTC".
std::string Readable(const std::string& time) {
  // Only a string of exactly 20 characters is rewritten, and its characters at positions 10 and 19
  // are dropped unchecked: "2026-12-13T11:30:00Z" becomes substr(0,10) "2026-12-13" plus
  // substr(11,8) "11:30:00". Any other length is shown unchanged.
  if (time.size() != 20) return time;
  return time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
}

// Only a count of exactly 1 takes the singular, so the output reads "1 reconnect" but "0
// reconnects".
std::string Plural(Json::UInt64 count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Every key is written, whatever the input holds, and each keeps a fixed type, so scripts can
// index without checking; optional times and reasons are null when absent rather than missing.
std::string StatusJson(const qv::XmlNode::Ptr& status) {
  Json::Value root(Json::objectValue);
  auto link = Child(status, "event_link");
  root["event_link"]["attached"] = Bool(link, "attached");
  root["event_link"]["since"] = OrNull(link, "since");
  root["event_link"]["reconnects"] = Count(link, "reconnects");
  root["event_link"]["last_lost"] = OrNull(link, "last_lost");
  root["event_link"]["last_lost_reason"] = OrNull(link, "last_lost_reason");
  auto freeswitch = Child(status, "freeswitch");
  root["freeswitch"]["running"] = Bool(freeswitch, "running");
  root["freeswitch"]["state"] = freeswitch->GetAttribute("state");

  auto server = Child(status, "configuration_server");
  Json::Value& http = root["configuration_server"];
  http["running"] = Bool(server, "running");
  http["waiting_for"] =
      server->HasAttribute("waiting_for") ? Json::Value(server->GetAttribute("waiting_for")) : Json::Value();
  http["port"] = Count(server, "port");
  http["requests_answered"] = Count(server, "answered");
  http["requests_failed"] = Count(server, "errors");
  http["refused_connections"] = Count(server, "refused");
  http["refused_peers"] = Json::Value(Json::arrayValue);
  // Every child element of <configuration_server> is taken as a refused peer and its text is
  // appended, whatever the element's name.
  for (const auto& peer : server->GetChildren()) http["refused_peers"].append(peer->GetData());

  root["endpoints"] = Json::Value(Json::arrayValue);
  for (const auto& endpoint : Child(status, "endpoints")->GetChildren()) {
    Json::Value entry(Json::objectValue);
    entry["aor"] = endpoint->GetAttribute("aor");
    entry["name"] = endpoint->GetAttribute("name");
    entry["kind"] = endpoint->GetAttribute("kind");
    entry["registered"] = Bool(endpoint, "registered");
    entry["last_registered"] = OrNull(endpoint, "last_registered");
    root["endpoints"].append(entry);
  }
  root["groups"] = Json::Value(Json::arrayValue);
  for (const auto& group : Child(status, "groups")->GetChildren()) {
    Json::Value entry(Json::objectValue);
    entry["name"] = group->GetAttribute("name");
    entry["members"] = Count(group, "members");
    root["groups"].append(entry);
  }
  root["commserver"]["mode"] = Child(status, "commserver")->GetAttribute("mode");
  auto trunk = Child(status, "trunk");
  root["trunk"]["status"] = trunk->GetAttribute("status");
  root["trunk"]["realm"] = trunk->GetAttribute("realm");
  root["calls"]["channels"] = Count(Child(status, "calls"), "channels");

  // Two-space indentation; the trailing newline makes the printed object end its line.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  return Json::writeString(writer, root) + "\n";
}

std::string StatusText(const qv::XmlNode::Ptr& status) {
  std::ostringstream out;
  // Pads each label to 22 columns, left-aligned, and returns the stream so the value can be
  // chained on the same line.
  auto line = [&out](const std::string& label) -> std::ostream& {
    return out << std::left << std::setw(22) << label;
  };
  auto link = Child(status, "event_link");
  line("Event link");
  if (Bool(link, "attached")) {
    out << "attached since " << Readable(link->GetAttribute("since"));
  } else {
    out << "NOT attached";
    if (link->HasAttribute("last_lost")) {
      out << " (lost " << Readable(link->GetAttribute("last_lost"));
      if (link->HasAttribute("last_lost_reason")) out << ": " << link->GetAttribute("last_lost_reason");
      out << ")";
    }
  }
  // The reconnect count follows on either branch, attached or not.
  out << ", " << Plural(Count(link, "reconnects"), "reconnect", "reconnects") << "\n";
  auto freeswitch = Child(status, "freeswitch");
  line("FreeSWITCH");
  // The state "unknown" tells "cannot tell while detached" apart from a FreeSWITCH known to be
  // down.
  if (Bool(freeswitch, "running"))
    out << "running\n";
  else if (freeswitch->GetAttribute("state") == "unknown")
    out << "unknown (the event link is detached)\n";
  else
    out << "NOT running\n";

  auto server = Child(status, "configuration_server");
  line("Configuration server");
  if (Bool(server, "running")) {
    out << "port " << server->GetAttribute("port") << ", "
        << Plural(Count(server, "answered"), "request", "requests") << " answered";
    // Failures are mentioned only when there are some; refusals are always shown, even at zero.
    if (Count(server, "errors") > 0) out << ", " << Count(server, "errors") << " failed";
    out << ", " << Plural(Count(server, "refused"), "connection", "connections") << " refused";
    std::string peers;
    for (const auto& peer : server->GetChildren()) peers += (peers.empty() ? "" : " ") + peer->GetData();
    if (!peers.empty()) out << " (from " << peers << ")";
  } else {
    out << "NOT running";
    if (server->HasAttribute("waiting_for")) out << ": waiting for " << server->GetAttribute("waiting_for");
  }
  out << "\n";
  line("Comm-server mode") << Child(status, "commserver")->GetAttribute("mode") << "\n";
  auto trunk = Child(status, "trunk");
  line("Trunk") << trunk->GetAttribute("status");
  if (trunk->HasAttribute("realm")) out << " (" << trunk->GetAttribute("realm") << ")";
  out << "\n";
  line("Calls") << Plural(Count(Child(status, "calls"), "channels"), "channel", "channels") << "\n";

  auto endpoints = Child(status, "endpoints")->GetChildren();
  out << "\nEndpoints (" << endpoints.size();
  // The server's waiting_for also explains the endpoint list, which may be empty until an address
  // is known.
  if (server->HasAttribute("waiting_for")) out << "; made once there is an address";
  out << ")\n";
  for (const auto& endpoint : endpoints) {
    // The widths 32, 24 and 14 set the columns; setw applies to one output only, so it is repeated
    // for each field.
    out << "  " << std::left << std::setw(32) << endpoint->GetAttribute("aor") << std::setw(24)
        << endpoint->GetAttribute("name") << std::setw(14) << endpoint->GetAttribute("kind");
    if (Bool(endpoint, "registered")) {
      out << "registered " << Readable(endpoint->GetAttribute("last_registered"));
    } else {
      out << "not registered since the start";
    }
    out << "\n";
  }
  auto groups = Child(status, "groups")->GetChildren();
  out << "\nGroups (" << groups.size() << ")\n";
  for (const auto& group : groups) {
    out << "  " << std::left << std::setw(32) << group->GetAttribute("name")
        << Plural(Count(group, "members"), "member", "members") << "\n";
  }
  return out.str();
}

}  // namespace intercomctl
