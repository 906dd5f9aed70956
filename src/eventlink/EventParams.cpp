#include "eventlink/EventParams.h"

#include <iterator>
#include <utility>

#include <json/json.h>

#include "esl/Event.h"

namespace qv_videointercom {
namespace {

constexpr const char* kMissing = "empty";

std::string HeaderOrMissing(const esl::Event& event, const char* name) {
  const std::string value = event.HeaderOr(name);
  return value.empty() ? kMissing : value;
}

std::string CutAtLastColon(const std::string& text) {
  const size_t colon = text.rfind(':');
  return colon == std::string::npos ? text : text.substr(0, colon);
}

// The SIP URI header cut before its port, else the AOR of the channel.
std::string Aor(const esl::Event& event, const char* uriHeader, const char* channelHeader) {
  const std::string uri = HeaderOrMissing(event, uriHeader);
  if (uri == kMissing) return ChannelAor(HeaderOrMissing(event, channelHeader));
  return CutAtLastColon(uri);
}

// Appends "name":"value", as jsoncpp writes it; false for a value with a
// byte beyond ASCII.
bool AppendAscii(const std::string& value, const char* name, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  *out += '"';
  *out += name;
  *out += "\":\"";
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\b':
        *out += "\\b";
        break;
      case '\f':
        *out += "\\f";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (c < 0x20) {
          *out += "\\u00";
          *out += kHex[c >> 4];
          *out += kHex[c & 0xf];
        } else {
          *out += ch;
        }
    }
  }
  *out += "\",";
  return true;
}

std::string JsoncppRecord(const std::pair<const char*, std::string>* members, std::size_t count) {
  Json::Value record(Json::objectValue);
  for (std::size_t i = 0; i < count; ++i) record[members[i].first] = members[i].second;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  return Json::writeString(builder, record);
}

}  // namespace

std::string ChannelAor(const std::string& channelName) {
  const std::string cut = CutAtLastColon(channelName);
  const size_t slash = cut.rfind('/');
  return slash == std::string::npos ? cut : cut.substr(slash + 1);
}

std::string EslEventParams(const esl::Event& event) {
  // Members in key order, as jsoncpp writes an object.
  const bool outbound = event.HeaderOr("Call-Direction") == "outbound";
  // The channel's own name is the caller on an inbound leg and the callee on
  // an outbound one, so both legs of a call name the same two parties.
  const char* ownChannel = "Caller-Channel-Name";
  const char* otherChannel = "Other-Leg-Channel-Name";
  std::string network = HeaderOrMissing(event, "variable_sip_network_ip");
  if (network == kMissing) network = HeaderOrMissing(event, "Caller-Network-Addr");
  const std::pair<const char*, std::string> members[] = {
      {"callee-aor", Aor(event, "variable_sip_to_uri", outbound ? ownChannel : otherChannel)},
      {"caller-aor", Aor(event, "variable_sip_from_uri", outbound ? otherChannel : ownChannel)},
      {"channel-name", HeaderOrMissing(event, "Channel-Name")},
      {"channel-uuid", HeaderOrMissing(event, "Unique-ID")},
      {"connect-uuid", HeaderOrMissing(event, "Channel-Call-UUID")},
      {"event-date", HeaderOrMissing(event, "Event-Date-Local")},
      {"event-name", HeaderOrMissing(event, "Event-Name")},
      {"network-ip", network},
      {"time-stamp", HeaderOrMissing(event, "Event-Date-Timestamp")},
  };
  // Written here, once per channel event; text beyond ASCII goes to jsoncpp,
  // whose escaping of it stays the record's.
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (!AppendAscii(value, name, &out)) return JsoncppRecord(members, std::size(members));
  }
  out.back() = '}';
  return out;
}

}  // namespace qv_videointercom
