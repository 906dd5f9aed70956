/*
 * Builds the data of a FreeSWITCH "bridge" action: an optional "{...}" block of variables shared
 * by all legs, then each leg's text. Legs are joined by '|' for sequential ringing or ',' for
 * simultaneous. The setters turn the block on. Render reserves a size bound, writes the text,
 * keeps it in data_ and returns it. AppendTo and AppendText both render afresh before emitting the
 * action.
 */
#include "fsxml/ApplicationBridge.h"

#include "fsxml/Document.h"

namespace fsxml {
namespace {

// A value inside the "{...}" block, whose items FreeSWITCH splits at every
// comma a backslash does not escape.
void AppendBlockValue(std::string& data, const std::string& value) {
  for (char c : value) {
    // Example: "%(2000,4000,440,480)" becomes "%(2000\,4000\,440\,480)". Each character grows to
    // at most two, which is why Render's bound counts the ringback twice.
    if (c == ',') data += '\\';
    data += c;
  }
}

}  // namespace

void ApplicationBridge::SetRingType(std::int32_t ringType) {
  // The ring type never appears in the block, yet it still turns the block on; a block left empty
  // is dropped at render.
  ring_type_ = ringType;
  global_variables_ = true;
}

void ApplicationBridge::SetSecureMedia(bool secure) {
  secure_media_ = secure;
  global_variables_ = true;
}

void ApplicationBridge::SetIgnoreEarlyMedia(bool ignore) {
  ignore_early_media_ = ignore;
  global_variables_ = true;
}

void ApplicationBridge::SetRingback(std::string ringback) {
  ringback_ = std::move(ringback);
  global_variables_ = true;
}

void ApplicationBridge::SetDisplayName(std::string name) {
  display_name_ = std::move(name);
  global_variables_ = true;
}

void ApplicationBridge::SetFullFrom(std::string fullFrom) {
  full_from_ = std::move(fullFrom);
  global_variables_ = true;
}

const std::string& ApplicationBridge::Render() {
  const bool sequential = ring_type_ == kRingSequential;
  const char separator = sequential ? '|' : ',';

  // Fixed texts of the "{...}" block, then its values and every leg.
  std::size_t bound = 128 + 2 * ringback_.size() + display_name_.size() + full_from_.size();
  for (auto& target : targets_) {
    // The timeouts are set before the bound and the text are computed, since a timeout can be part
    // of a leg's text.
    if (sequential) target.SetLegTimeout(kSequentialLegTimeout);
    bound += target.TextSizeBound() + 1;
  }

  std::string data;
  data.reserve(bound);
  if (global_variables_) {
    data += '{';
    if (secure_media_) data.append(kSecureMediaVariable).append(1, ',');
    if (ignore_early_media_) data.append("ignore_early_media=true,");
    if (!ringback_.empty()) {
      data.append("ringback=");
      AppendBlockValue(data, ringback_);
      data += ',';
    }
    if (!display_name_.empty()) data.append("sip_from_display=").append(display_name_).append(1, ',');
    if (!full_from_.empty()) data.append("sip_invite_full_from=").append(full_from_).append(1, ',');
    // An empty block would leave a stray brace; leave it out.
    if (data.size() == 1) {
      data.clear();
    } else {
      data.back() = '}';
    }
  }
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    if (i != 0) data += separator;
    targets_[i].AppendText(data);
  }
  data_ = std::move(data);
  return data_;
}

void ApplicationBridge::AppendTo(qv::XmlNode& parent) {
  auto action = parent.AddChild("action");
  action->SetAttribute("application", "bridge");
  action->SetAttribute("data", Render());
}

void ApplicationBridge::AppendText(XmlText& xml) {
  xml.Empty("action", "application", "bridge", "data", Render());
}

}  // namespace fsxml
