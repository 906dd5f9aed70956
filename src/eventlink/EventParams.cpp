#include "eventlink/EventParams.h"

#include <memory>
#include <sstream>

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

}  // namespace

std::string ChannelAor(const std::string& channelName) {
  const std::string cut = CutAtLastColon(channelName);
  const size_t slash = cut.rfind('/');
  return slash == std::string::npos ? cut : cut.substr(slash + 1);
}

std::string EslEventParams(const esl::Event& event) {
  Json::Value record(Json::objectValue);
  record["event-name"] = HeaderOrMissing(event, "Event-Name");
  record["event-date"] = HeaderOrMissing(event, "Event-Date-Local");
  record["channel-name"] = HeaderOrMissing(event, "Channel-Name");
  record["channel-uuid"] = HeaderOrMissing(event, "Unique-ID");
  record["connect-uuid"] = HeaderOrMissing(event, "Channel-Call-UUID");
  record["time-stamp"] = HeaderOrMissing(event, "Event-Date-Timestamp");
  // The channel's own name is the caller on an inbound leg and the callee on
  // an outbound one, so both legs of a call name the same two parties.
  const bool outbound = event.HeaderOr("Call-Direction") == "outbound";
  const char* ownChannel = "Caller-Channel-Name";
  const char* otherChannel = "Other-Leg-Channel-Name";
  record["caller-aor"] = Aor(event, "variable_sip_from_uri", outbound ? otherChannel : ownChannel);
  record["callee-aor"] = Aor(event, "variable_sip_to_uri", outbound ? ownChannel : otherChannel);
  std::string network = HeaderOrMissing(event, "variable_sip_network_ip");
  if (network == kMissing) network = HeaderOrMissing(event, "Caller-Network-Addr");
  record["network-ip"] = network;

  // Built once per thread: the builder's settings never change.
  thread_local const std::unique_ptr<Json::StreamWriter> kWriter = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream text;
  kWriter->write(record, &text);
  return text.str();
}

}  // namespace qv_videointercom
