/*
 * Builds the "document" and "section" frame shared by every answer, as nodes (CreateDocument) or
 * as text (XmlText::OpenDocument), and puts the XML declaration in front. XmlText keeps a stack of
 * open elements and leaves a start tag unterminated until its first child or its close, so
 * attributes must follow Open before any child. AppendAttributeValue escapes every attribute value
 * XmlText writes.
 */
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
  // Reserving the exact size lets both appends run without reallocating.
  text.reserve(declarationSize + outer.size());
  text.append(kXmlDeclaration, declarationSize);
  text.append(outer);
  return text;
}

bool AppendAttributeValue(std::string& text, std::string_view value) {
  const char* const end = value.data() + value.size();
  const char* run = value.data();  // start of the bytes not yet appended
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // Bytes at or above 32 other than the three specials stay in the pending run, which is copied
    // in one append.
    if (c >= 32 && c != '&' && c != '<' && c != '"') continue;
    text.append(run, p);
    run = p + 1;
    switch (c) {
      case 0:
        // The bytes before the NUL are already appended; the rest of the value is dropped.
        return false;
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
        // Control bytes are below 32, so two decimal digits always suffice: a tab (9) becomes
        // "&#09;", a line feed (10) "&#10;".
        const char reference[] = {'&', '#', static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10),
                                  ';'};
        text.append(reference, sizeof reference);
      }
    }
  }
  text.append(run, end);
  return true;
}

void XmlText::OpenDocument(const char* section) {
  Open("document");
  Attribute("type", "freeswitch/xml");
  Open("section");
  Attribute("name", section);
}

void XmlText::Open(const char* name) {
  // The parent's start tag is still open; its first child ends it with '>', after which no more
  // attributes can go to the parent.
  if (!open_.empty() && !open_.back().hasChild) {
    open_.back().hasChild = true;
    text_ += '>';
  }
  text_ += '<';
  text_.append(name);
  open_.push_back(Element{name, false});
}

void XmlText::Attribute(const char* name, std::string_view value) {
  text_ += ' ';
  text_.append(name).append("=\"");
  AppendAttributeValue(text_, value);
  text_ += '"';
}

void XmlText::Attribute(const char* name, std::initializer_list<std::string_view> parts) {
  text_ += ' ';
  text_.append(name).append("=\"");
  for (std::string_view part : parts) {
    // A NUL ends the whole value, so later parts are skipped too.
    if (!AppendAttributeValue(text_, part)) break;
  }
  text_ += '"';
}

void XmlText::Close() {
  const Element element = open_.back();
  open_.pop_back();
  if (!element.hasChild) {
    text_.append("/>");
    return;
  }
  text_.append("</").append(element.name).append(1, '>');
}

void XmlText::CloseAll() {
  while (!open_.empty()) Close();
}

void XmlText::Empty(const char* name, const char* attribute, std::string_view value) {
  Open(name);
  Attribute(attribute, value);
  Close();
}

void XmlText::Empty(const char* name, const char* attribute1, std::string_view value1, const char* attribute2,
                    std::string_view value2) {
  Open(name);
  Attribute(attribute1, value1);
  Attribute(attribute2, value2);
  Close();
}

const std::string& NotFoundText() {
  // Built on the first call; the static's initialization runs once even with concurrent callers.
  static const std::string kText = NotFoundDocument()->OuterXml();
  return kText;
}

qv::XmlNode::Ptr NotFoundDocument() {
  DocumentFrame frame = CreateDocument("result");
  frame.section->AddChild("result")->SetAttribute("status", "not found");
  return frame.document;
}

}  // namespace fsxml
