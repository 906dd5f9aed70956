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

void AppendAttributeValue(std::string& text, std::string_view value) {
  const char* const end = value.data() + value.size();
  const char* run = value.data();  // start of the bytes not yet appended
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 32 && c != '&' && c != '<' && c != '"') continue;
    text.append(run, p);
    run = p + 1;
    switch (c) {
      case 0:
        return;
      case '&':
        text.append("&amp;");
        break;
      case '<':
        text.append("&lt;");
        break;
      case '"':
        text.append("&quot;");
        break;
      default: {
        const char reference[] = {'&', '#', static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10),
                                  ';'};
        text.append(reference, sizeof reference);
      }
    }
  }
  text.append(run, end);
}

qv::XmlNode::Ptr NotFoundDocument() {
  DocumentFrame frame = CreateDocument("result");
  frame.section->AddChild("result")->SetAttribute("status", "not found");
  return frame.document;
}

}  // namespace fsxml
