/*
 * Writes the acl.conf configuration document. Acl::ToXml creates the document frame and adds a
 * configuration element named acl.conf holding network-lists. Each AclList then appends its own
 * list element, in the order the lists were added.
 */
#include "fsxml/Acl.h"

#include "fsxml/Document.h"

namespace fsxml {
namespace {

const char* PolicyText(bool allow) {
  return allow ? "allow" : "deny";
}

}  // namespace

void AclList::AppendTo(qv::XmlNode& parent) const {
  auto list = parent.AddChild("list");
  list->SetAttribute("name", name_);
  list->SetAttribute("default", PolicyText(default_allow_));
  // The domain node comes before every CIDR entry; "$${domain}" is written literally for
  // FreeSWITCH to expand.
  if (domain_) {
    auto node = list->AddChild("node");
    node->SetAttribute("type", "allow");
    node->SetAttribute("domain", "$${domain}");
  }
  for (const auto& [cidr, allow] : entries_) {
    auto node = list->AddChild("node");
    node->SetAttribute("type", PolicyText(allow));
    node->SetAttribute("cidr", cidr);
  }
}

qv::XmlNode::Ptr Acl::ToXml() const {
  DocumentFrame frame = CreateDocument("configuration");
  auto configuration = frame.section->AddChild("configuration");
  configuration->SetAttribute("name", "acl.conf");
  configuration->SetAttribute("description", "Network Lists");
  auto networkLists = configuration->AddChild("network-lists");
  for (const auto& list : lists_) list.AppendTo(*networkLists);
  return frame.document;
}

std::string Acl::ToText() const {
  return DocumentText(*ToXml());
}

}  // namespace fsxml
