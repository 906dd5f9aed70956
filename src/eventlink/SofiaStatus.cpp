/*
 * Pulls registered addresses and the profile URL out of "sofia xmlstatus" answers. Both readers go
 * through Root, which skips whatever precedes the first '<' and parses the rest. A plain-text
 * error or unparsable XML gives no root, and each reader then returns its empty result.
 */
#include "eventlink/SofiaStatus.h"

#include "kestrin/XmlNode.h"

namespace qv_videointercom {
namespace {

// A SIP user, an '@' and a host: what may become a status line and a key.
bool IsAor(const std::string& text) {
  const std::size_t at = text.find('@');
  // Rejects a missing '@', an '@' first or last, and text over 256 characters; e.g. "@host" and
  // "user@" both fail here.
  if (at == 0 || at == std::string::npos || at + 1 == text.size() || text.size() > 256) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string("@.-_+:[]").find(c) != std::string::npos;
    if (!ok) return false;
  }
  return true;
}

qv::XmlNode::Ptr Root(const std::string& answer) {
  // The answer starts with an XML declaration; an error is plain text.
  const std::size_t start = answer.find('<');
  if (start == std::string::npos) return nullptr;
  const qv::XmlDocument::Ptr document = qv::CreateXmlDocument(answer.substr(start));
  return document ? document->GetRoot() : nullptr;
}

}  // namespace

std::vector<std::string> RegisteredAors(const std::string& answer) {
  std::vector<std::string> aors;
  const qv::XmlNode::Ptr root = Root(answer);
  const qv::XmlNode::Ptr registrations = root ? root->GetChild("registrations") : nullptr;
  if (!registrations) return aors;
  for (const qv::XmlNode::Ptr& registration : registrations->GetChildren()) {
    // Only accepted addresses count towards the cap, so rejected entries never shorten the list.
    if (aors.size() >= kMaxRegistrations) break;
    const std::string aor = registration->GetChildData("user");
    if (IsAor(aor)) aors.push_back(aor);
  }
  return aors;
}

std::optional<std::string> ProfileUrl(const std::string& answer) {
  const qv::XmlNode::Ptr root = Root(answer);
  const qv::XmlNode::Ptr info = root ? root->GetChild("profile-info") : nullptr;
  if (!info) return std::nullopt;
  const std::string url = info->GetChildData("url");
  // rfind from position 0 tests for a "sip:" prefix only.
  if (url.rfind("sip:", 0) != 0 || url.size() > 256) return std::nullopt;
  return url;
}

}  // namespace qv_videointercom
