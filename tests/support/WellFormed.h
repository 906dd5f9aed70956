#pragma once
// Shared check of the fsxml tests: a produced text parses back.

#include <string>

#include <gtest/gtest.h>

#include "kestrin/XmlNode.h"

namespace fsxml_test {

// Parses |text| and returns its root element, failing the test when it is not
// well-formed XML.
inline qv::XmlNode::Ptr ParseBack(const std::string& text) {
  auto document = qv::CreateXmlDocument(text);
  EXPECT_TRUE(document) << "not well-formed: " << text;
  if (!document) return nullptr;
  auto root = document->GetRoot();
  EXPECT_TRUE(root) << "no root element: " << text;
  return root;
}

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";

}  // namespace fsxml_test
