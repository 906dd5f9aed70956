/*
 * Gives a gateway's "gateway" element, its name plus one "param" per setting, as a fresh tree,
 * appended to a parent node, or as text; both tree paths share Fill.
 */
#include "fsxml/Gateway.h"

#include "fsxml/Document.h"

namespace fsxml {

qv::XmlNode::Ptr Gateway::ToXml() const {
  auto gateway = qv::CreateXmlNode("gateway");
  Fill(*gateway);
  return gateway;
}

void Gateway::AppendTo(qv::XmlNode& parent) const {
  Fill(*parent.AddChild("gateway"));
}

void Gateway::Fill(qv::XmlNode& gateway) const {
  gateway.SetAttribute("name", name_);
  params_.AppendTo(gateway, "param");
}

void Gateway::AppendText(XmlText& xml) const {
  xml.Open("gateway");
  xml.Attribute("name", name_);
  params_.AppendText(xml, "param");
  xml.Close();
}

}  // namespace fsxml
