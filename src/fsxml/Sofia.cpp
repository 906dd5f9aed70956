/*
 * Builds the sofia.conf configuration document as a node tree: global settings, then one "profile"
 * per profile in the order added, printed with the XML declaration by ToText.
 */
#include "fsxml/Sofia.h"

#include "fsxml/Document.h"

namespace fsxml {

void Profile::AppendTo(qv::XmlNode& parent) const {
  auto profile = parent.AddChild("profile");
  profile->SetAttribute("name", name_);
  // Each profile gets empty "aliases" and "gateways" elements and a single domain named "all".
  profile->AddChild("aliases");
  profile->AddChild("gateways");
  auto domain = profile->AddChild("domains")->AddChild("domain");
  domain->SetAttribute("name", "all");
  // "internal" takes the directory domains as aliases; the other profiles read
  // their gateways from the directory users instead.
  const bool internal = name_ == "internal";
  // So "internal" gets alias true and parse false; any other name gets the reverse.
  domain->SetAttribute("alias", internal ? "true" : "false");
  domain->SetAttribute("parse", internal ? "false" : "true");
  settings_.AppendTo(*profile->AddChild("settings"), "param");
}

Sofia::Sofia() {
  global_settings_.SetInt("log-level", 0);
  global_settings_.SetInt("debug-presence", 0);
}

qv::XmlNode::Ptr Sofia::ToXml() const {
  DocumentFrame frame = CreateDocument("configuration");
  auto configuration = frame.section->AddChild("configuration");
  configuration->SetAttribute("name", "sofia.conf");
  configuration->SetAttribute("description", "sofia endpoint");
  global_settings_.AppendTo(*configuration->AddChild("global_settings"), "param");
  auto profiles = configuration->AddChild("profiles");
  for (const auto& profile : profiles_) profile.AppendTo(*profiles);
  return frame.document;
}

std::string Sofia::ToText() const {
  // The text is printed from the full tree.
  return DocumentText(*ToXml());
}

}  // namespace fsxml
