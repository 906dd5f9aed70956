#include "fsxml/Document.h"

#include <cstring>

namespace fsxml {

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";

DocumentFrame CreateDocument(const std::string& sectionName) {
  DocumentFrame frame;
  frame.document = qv::CreateXmlNode("document");
  frame.document->SetAttribute("type", "freeswitch/xml");
  frame.section = frame.document->AddChild("section");
  frame.section->SetAttribute("name", sectionName);
  return frame;
}

std::string DocumentText(const qv::XmlNode& root) {
  const std::string outer = root.OuterXml();
  const std::size_t declarationSize = std::strlen(kXmlDeclaration);
  std::string text;
  text.reserve(declarationSize + outer.size());
  text.append(kXmlDeclaration, declarationSize);
  text.append(outer);
  return text;
}

qv::XmlNode::Ptr NotFoundDocument() {
  DocumentFrame frame = CreateDocument("result");
  frame.section->AddChild("result")->SetAttribute("status", "not found");
  return frame.document;
}

}  // namespace fsxml
