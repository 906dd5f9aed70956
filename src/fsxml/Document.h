#pragma once
// The frame shared by every document FreeSWITCH fetches over mod_xml_curl.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/XmlNode.h"

namespace fsxml {

// Put in front of every answer except dialplans.
extern const char kXmlDeclaration[];

// A fresh "document" (type "freeswitch/xml") holding one "section".
struct DocumentFrame {
  qv::XmlNode::Ptr document;
  qv::XmlNode::Ptr section;
};
DocumentFrame CreateDocument(const std::string& sectionName);

// kXmlDeclaration followed by the outer XML of |root|.
std::string DocumentText(const qv::XmlNode& root);

// Appends |value| as the text between an attribute's double quotes, escaped
// as the documents' XML library prints it: the value ends at a NUL byte, and
// '&', '<', '"' and the control characters become references; other bytes
// pass unchanged. False when a NUL cut the value.
bool AppendAttributeValue(std::string& text, std::string_view value);

// Writes elements with attributes straight into |text|, as the XML library
// prints the same tree unindented ("<a x=\"1\"><b/></a>"). The answers
// FreeSWITCH asks for most are written this way: building the tree only to
// print it cost a tenth of a lookup. Names are static text.
class XmlText {
 public:
  explicit XmlText(std::string& text) : text_(text) {}
  XmlText(const XmlText&) = delete;
  XmlText& operator=(const XmlText&) = delete;

  // The frame CreateDocument makes: "document" (type "freeswitch/xml")
  // holding the "section" named |section|, both left open.
  void OpenDocument(const char* section);
  // Opens a child of the element open now (or the first element).
  void Open(const char* name);
  // An attribute of the element just opened, before any child of it.
  void Attribute(const char* name, std::string_view value);
  // One attribute whose value is |parts| one after the other.
  void Attribute(const char* name, std::initializer_list<std::string_view> parts);
  // Closes the element opened last.
  void Close();
  // Closes every element still open.
  void CloseAll();
  // Opens, adds the attributes and closes.
  void Empty(const char* name, const char* attribute, std::string_view value);
  void Empty(const char* name, const char* attribute1, std::string_view value1, const char* attribute2,
             std::string_view value2);

 private:
  struct Element {
    const char* name;
    bool hasChild;
  };
  std::string& text_;
  std::vector<Element> open_;
};

// The answer that makes FreeSWITCH treat the requested item as absent.
qv::XmlNode::Ptr NotFoundDocument();
// Its outer XML, made once: unknown users are looked up as often as known ones.
const std::string& NotFoundText();

}  // namespace fsxml
