/*
 * Turns one domain, its users and their gateways into the FreeSWITCH "directory" document, either
 * as a node tree (ToXml, User::AppendTo) or written straight as text through XmlText (OuterXml,
 * User::AppendText). Both paths emit the same order: the domain's params, then each user with its
 * params, its variables and one "gateways" element per gateway. ToText only puts the declaration
 * in front of OuterXml's text.
 */
#include "fsxml/Directory.h"

#include <tuple>

#include "fsxml/Document.h"

namespace fsxml {

Gateway::Ptr User::AddGateway(std::string name) {
  auto gateway = std::make_shared<Gateway>(std::move(name));
  gateways_.push_back(gateway);
  return gateway;
}

void User::AppendTo(qv::XmlNode& parent) const {
  auto user = parent.AddChild("user");
  user->SetAttribute("id", id_);
  // An empty cidr leaves the attribute out, so "" and no cidr print the same.
  if (!cidr_.empty()) user->SetAttribute("cidr", cidr_);
  if (!params_.Empty()) params_.AppendTo(*user->AddChild("params"), "param");
  if (!variables_.Empty()) variables_.AppendTo(*user->AddChild("variables"), "variable");
  // One "gateways" element per gateway.
  for (const auto& gateway : gateways_) gateway->AppendTo(*user->AddChild("gateways"));
}

void User::AppendText(XmlText& xml) const {
  xml.Open("user");
  xml.Attribute("id", id_);
  if (!cidr_.empty()) xml.Attribute("cidr", cidr_);
  // Params and variables share one loop, and an empty list writes no wrapper element, matching
  // AppendTo.
  for (const auto& [list, element, children] :
       {std::tuple(&params_, "params", "param"), std::tuple(&variables_, "variables", "variable")}) {
    if (list->Empty()) continue;
    xml.Open(element);
    list->AppendText(xml, children);
    xml.Close();
  }
  for (const auto& gateway : gateways_) {
    xml.Open("gateways");
    gateway->AppendText(xml);
    xml.Close();
  }
  // Closes "user"; with no child it is written as "<user .../>".
  xml.Close();
}

User::Ptr Directory::AddUser(std::string id, std::string cidr) {
  auto user = std::make_shared<User>(std::move(id), std::move(cidr));
  users_.push_back(user);
  return user;
}

qv::XmlNode::Ptr Directory::ToXml() const {
  DocumentFrame frame = CreateDocument("directory");
  auto domain = frame.section->AddChild("domain");
  domain->SetAttribute("name", domain_name_);
  if (!params_.Empty()) params_.AppendTo(*domain->AddChild("params"), "param");
  for (const auto& user : users_) user->AppendTo(*domain);
  return frame.document;
}

std::string Directory::OuterXml() const {
  std::string text;
  text.reserve(512);
  XmlText xml(text);
  xml.OpenDocument("directory");
  xml.Open("domain");
  xml.Attribute("name", domain_name_);
  if (!params_.Empty()) {
    xml.Open("params");
    params_.AppendText(xml, "param");
    xml.Close();
  }
  for (const auto& user : users_) user->AppendText(xml);
  // Each user closed itself, so this closes domain, section and document.
  xml.CloseAll();
  return text;
}

std::string Directory::ToText() const {
  return kXmlDeclaration + OuterXml();
}

}  // namespace fsxml
