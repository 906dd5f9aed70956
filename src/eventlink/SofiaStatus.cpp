#include "eventlink/SofiaStatus.h"

#include "kestrin/XmlNode.h"

namespace qv_videointercom {
namespace {

qv::XmlNode::Ptr Root(const std::string& answer) {
  // The answer starts with an XML declaration; an error is plain text.
  const std::size_t start = answer.find('<');
  if (start == std::string::npos) return nullptr;
  const qv::XmlDocument::Ptr document = qv::CreateXmlDocument(answer.substr(start));
  return document ? document->GetRoot() : nullptr;
}

}  // namespace

std::optional<std::string> ProfileUrl(const std::string& answer) {
  const qv::XmlNode::Ptr root = Root(answer);
  const qv::XmlNode::Ptr info = root ? root->GetChild("profile-info") : nullptr;
  if (!info) return std::nullopt;
  const std::string url = info->GetChildData("url");
  if (url.rfind("sip:", 0) != 0 || url.size() > 256) return std::nullopt;
  return url;
}

}  // namespace qv_videointercom
