/*
 * Renders one bridge leg as FreeSWITCH bridge data: an optional "[...]" block of leg variables,
 * then the dial string and ";transport=tls". The static factories build the dial strings. The
 * block setters also set leg_variables_, and AppendText writes the block only when that flag is
 * on, dropping it if every item was empty. TextSizeBound lets callers reserve first, and
 * ApplicationBridge sums it over its legs.
 */
#include "fsxml/BridgeTarget.h"

#include <charconv>

namespace fsxml {
namespace {

// Everything fixed a block can hold: item names, separators, brackets, a
// timeout and the secure-media variable.
constexpr std::size_t kBlockFixedBound = 300;

// Empty values leave no "name=" item at all; a written item ends with a comma like every other.
void AppendItem(std::string& out, const char* name, const std::string& value) {
  if (value.empty()) return;
  out += name;
  out += value;
  out += ',';
}

}  // namespace

const char kSecureMediaVariable[] = "nolocal:rtp_secure_media=mandatory:AES_CM_128_HMAC_SHA1_80";

const char* EarlyMediaText(std::int32_t mode) {
  switch (mode) {
    case kEarlyMediaVideo:
      return "sendvideo";
    case kEarlyMediaAudio:
      return "sendaudio";
    case kEarlyMediaNone:
      return "none";
    default:
      return nullptr;
  }
}

// Sixteen bytes hold any int32_t, whose longest form "-2147483648" has 11 characters, so to_chars
// cannot run out of room.
void AppendDecimal(std::string& out, std::int32_t value) {
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out.append(buffer, result.ptr);
}

BridgeTarget BridgeTarget::ForRegisteredContact(const std::string& aor) {
  // FreeSWITCH expands sofia_contact when the bridge runs, to the contact registered for |aor|.
  return BridgeTarget("${sofia_contact(" + aor + ")}");
}

BridgeTarget BridgeTarget::ForGateway(const std::string& gateway, const std::string& user) {
  return BridgeTarget("sofia/gateway/" + gateway + "/" + user);
}

BridgeTarget BridgeTarget::ForCommServer(const std::string& user, const std::string& host) {
  return BridgeTarget("sofia/commserver/" + user + "@" + host);
}

BridgeTarget BridgeTarget::ForProfile(const std::string& profile, const std::string& uri) {
  return BridgeTarget("sofia/" + profile + "/" + uri);
}

BridgeTarget BridgeTarget::ForDirectoryUser(const std::string& user) {
  return BridgeTarget("user/" + user);
}

void BridgeTarget::SetSecureMedia(bool secure) {
  secure_media_ = secure;
  leg_variables_ = true;
}

void BridgeTarget::SetTls(bool tls) {
  tls_ = tls;
  leg_variables_ = true;
}

void BridgeTarget::SetDisplayName(std::string name) {
  display_name_ = std::move(name);
  leg_variables_ = true;
}

void BridgeTarget::SetFullTo(std::string fullTo) {
  full_to_ = std::move(fullTo);
  leg_variables_ = true;
}

void BridgeTarget::SetFullFrom(std::string fullFrom) {
  full_from_ = std::move(fullFrom);
  leg_variables_ = true;
}

void BridgeTarget::SetGroup(std::string group) {
  group_ = std::move(group);
  leg_variables_ = true;
}

std::string BridgeTarget::Text() const {
  std::string text;
  text.reserve(TextSizeBound());
  AppendText(text);
  return text;
}

void BridgeTarget::AppendText(std::string& out) const {
  if (leg_variables_) {
    // |start| keeps the empty check and the removal correct when |out| already holds earlier legs
    // or the "{...}" block.
    const std::size_t start = out.size();
    out += '[';
    // The timeout, early-media and push-only items render only if some block setter has turned the
    // block on.
    if (leg_timeout_ != 0) {
      out += "leg_timeout=";
      AppendDecimal(out, leg_timeout_);
      out += ',';
    }
    if (const char* earlyMedia = EarlyMediaText(early_media_mode_)) {
      out += "sip_h_X-Early-Media=";
      out += earlyMedia;
      out += ',';
    }
    if (push_only_) out += "sip_h_X-QV-Connection=pnonly,";
    if (!group_.empty()) {
      out += "sip_h_X-QV-Group=sip:";
      out += group_;
      out += ',';
    }
    AppendItem(out, "sip_from_display=", display_name_);
    AppendItem(out, "sip_invite_full_to=", full_to_);
    AppendItem(out, "sip_invite_full_from=", full_from_);
    if (secure_media_) {
      out += kSecureMediaVariable;
      out += ',';
    }
    // A block with nothing in it would leave a stray bracket before the dial
    // string; leave it out.
    if (out.size() == start + 1) {
      out.resize(start);
    } else {
      // Example: a leg with timeout 10 and early audio gives
      // "[leg_timeout=10,sip_h_X-Early-Media=sendaudio]"; the trailing comma becomes the bracket.
      out.back() = ']';
    }
  }
  out += dial_string_;
  if (tls_) out += ";transport=tls";
}

std::size_t BridgeTarget::TextSizeBound() const {
  // sizeof counts the literal's terminating null, one byte more than is appended, so the bound may
  // overshoot.
  std::size_t size = dial_string_.size() + sizeof(";transport=tls");
  if (leg_variables_) {
    size += kBlockFixedBound + group_.size() + display_name_.size() + full_to_.size() + full_from_.size();
  }
  return size;
}

}  // namespace fsxml
