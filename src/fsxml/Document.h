#pragma once
// The frame shared by every document FreeSWITCH fetches over mod_xml_curl.

#include <string>
#include <string_view>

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
// pass unchanged.
void AppendAttributeValue(std::string& text, std::string_view value);

// The answer that makes FreeSWITCH treat the requested item as absent.
qv::XmlNode::Ptr NotFoundDocument();

}  // namespace fsxml
