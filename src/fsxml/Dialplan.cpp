/*
 * Builds a FreeSWITCH dialplan document for one call: a context with one extension whose condition
 * holds "set" actions and then the bridge. Each channel variable lives in an ApplicationSet whose
 * text also stores the state, so getters such as PreAnswer and MediaMode parse those texts back.
 * visit_actions_ decides which actions render and in what order. ToXml and OuterXml both walk it,
 * so the tree and the streamed text match. Rendering changes the object, since it writes the call
 * type header and renders the bridge.
 */
#include "fsxml/Dialplan.h"

#include <charconv>

#include "fsxml/Document.h"

namespace fsxml {
namespace {

const char* BoolText(bool value) {
  return value ? "true" : "false";
}

const char* CallTypeText(std::int32_t callType) {
  switch (callType) {
    case kCallTypeDoorbell:
      return "doorbell";
    case kCallTypePa:
      return "pa";
    case kCallTypeP2p:
      return "p2p";
    default:
      return nullptr;
  }
}

}  // namespace

// With these starting values only sip_h_X-QV-Call-Type renders, as "p2p" from the default call
// type; the bridge is left out until a target is added.
Dialplan::Dialplan(std::string contextName)
    : context_name_(std::move(contextName)),
      pre_answer_("pre_answer", "false"),
      bypass_media_("bypass_media", "false"),
      proxy_media_("proxy_media", "false"),
      ignore_early_media_("ignore_early_media", "false"),
      call_timeout_("call_timeout", 0),
      connection_("sip_h_X-QV-Connection", "false"),
      group_("sip_h_X-QV-Group", ""),
      call_type_header_("sip_h_X-QV-Call-Type", ""),
      controller_id_("sip_h_X-QV-Controller-ID", ""),
      snapshot_url_("sip_h_X-QV-Snapshot-Url", ""),
      originating_user_agent_("sip_h_X-QV-Originating-User-Agent", ""),
      ringback_("ringback", "") {}

bool Dialplan::PreAnswer() const {
  return pre_answer_.Value() == "true";
}

void Dialplan::SetPreAnswer(bool preAnswer) {
  pre_answer_.SetText(BoolText(preAnswer));
}

std::int32_t Dialplan::MediaMode() const {
  if (bypass_media_.Value() == "true") return kMediaBypass;
  if (proxy_media_.Value() == "true") return kMediaProxy;
  return kMediaNormal;
}

// Each case writes both flags, so at most one reads "true". An unknown mode leaves both as they
// were.
void Dialplan::SetMediaMode(std::int32_t mode) {
  switch (mode) {
    case kMediaNormal:
      bypass_media_.SetText("false");
      proxy_media_.SetText("false");
      break;
    case kMediaBypass:
      proxy_media_.SetText("false");
      bypass_media_.SetText("true");
      break;
    case kMediaProxy:
      proxy_media_.SetText("true");
      bypass_media_.SetText("false");
      break;
    default:
      break;
  }
}

bool Dialplan::Broadcast() const {
  return ignore_early_media_.Value() == "broadcast";
}

void Dialplan::SetBroadcast(bool broadcast) {
  ignore_early_media_.SetText(broadcast ? "broadcast" : "false");
}

std::int32_t Dialplan::CallTimeout() const {
  const std::string& text = call_timeout_.Value();
  std::int32_t seconds = 0;
  // A text that does not parse leaves |seconds| at 0, which rendering treats as no timeout.
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds;
}

void Dialplan::SetCallTimeout(std::int32_t seconds) {
  call_timeout_.SetInt(seconds);
}

bool Dialplan::PushOnly() const {
  return connection_.Value() == "pnonly";
}

void Dialplan::SetPushOnly(bool pushOnly) {
  // Off is written "none", not the constructor's "false"; PushOnly only compares with "pnonly", so
  // both read as off.
  connection_.SetText(pushOnly ? "pnonly" : "none");
}

template <typename Visit>
void Dialplan::visit_actions_(Visit&& visit) {
  const bool broadcast = Broadcast();
  // Media handling only matters when the legs' early media is not ignored.
  if (!broadcast) {
    const std::int32_t media = MediaMode();
    if (media == kMediaBypass) visit(bypass_media_);
    if (media == kMediaProxy) visit(proxy_media_);
  }
  if (broadcast) visit(ignore_early_media_);
  if (CallTimeout() > 0) visit(call_timeout_);
  if (const char* earlyMedia = EarlyMediaText(early_media_mode_)) {
    // The mode is kept as a number, so its action is a temporary that the visitor consumes within
    // this scope.
    ApplicationSet earlyMediaHeader("sip_h_X-Early-Media", earlyMedia);
    visit(earlyMediaHeader);
  }
  if (PushOnly()) visit(connection_);
  if (!group_.Value().empty()) visit(group_);
  // Only a call type from 0 to 2 overwrites the header; any other value keeps the
  // SetCallTypeHeader text. The header is visited even when empty.
  if (const char* callType = CallTypeText(call_type_)) call_type_header_.SetText(callType);
  visit(call_type_header_);
  for (ApplicationSet* set : {&controller_id_, &snapshot_url_, &originating_user_agent_}) {
    if (!set->Value().empty()) visit(*set);
  }
  if (PreAnswer()) visit(pre_answer_);
  if (!ringback_.Value().empty()) visit(ringback_);
  // Without a target the bridge would have empty data, so it is left out.
  if (bridge_.TargetCount() > 0) visit(bridge_);
}

qv::XmlNode::Ptr Dialplan::ToXml() {
  DocumentFrame frame = CreateDocument("dialplan");
  auto context = frame.section->AddChild("context");
  context->SetAttribute("name", context_name_);
  auto extension = context->AddChild("extension");
  extension->SetAttribute("name", "quorvane");
  auto condition = extension->AddChild("condition");
  visit_actions_([&condition](auto& action) { action.AppendTo(*condition); });
  return frame.document;
}

std::string Dialplan::OuterXml() {
  std::string text;
  text.reserve(1024 + context_name_.size());
  XmlText xml(text);
  xml.OpenDocument("dialplan");
  xml.Open("context");
  xml.Attribute("name", context_name_);
  xml.Open("extension");
  xml.Attribute("name", "quorvane");
  xml.Open("condition");
  visit_actions_([&xml](auto& action) { action.AppendText(xml); });
  xml.CloseAll();
  return text;
}

}  // namespace fsxml
