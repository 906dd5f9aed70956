#pragma once
// The frame shared by every document FreeSWITCH fetches over mod_xml_curl.

#include <string>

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

// The answer that makes FreeSWITCH treat the requested item as absent.
qv::XmlNode::Ptr NotFoundDocument();

}  // namespace fsxml
