#include "fsxml/Gateway.h"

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

}  // namespace fsxml
