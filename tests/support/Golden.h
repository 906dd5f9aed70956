#pragma once
// Golden documents: the exact expected text, kept indented for reading under
// golden/ and compared with indentation removed. Every produced document
// must parse back.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kestrin/XmlNode.h"

namespace fsconfig_test {

// Drops the white space between a tag's end and the next tag's start: the
// layout of the fixture. Raw "<" only ever starts a tag in these documents.
inline std::string WithoutIndentation(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = text.find('<');
  while (i < text.size()) {
    out += text[i];
    if (text[i] == '>') {
      const std::size_t next = text.find_first_not_of(" \t\r\n", i + 1);
      if (next == std::string::npos) break;
      if (text[next] == '<') {
        i = next;
        continue;
      }
    }
    ++i;
  }
  return out;
}

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(INTERCOM_SOURCE_DIR) + "/tests/unit/fsconfig/golden/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << "missing fixture " << name;
  return text.str();
}

// The root element of |text|; fails the test when it is not well-formed.
inline qv::XmlNode::Ptr Parse(const std::string& text) {
  auto document = qv::CreateXmlDocument(text);
  EXPECT_TRUE(document && document->GetRoot()) << "not well-formed: " << text;
  return document ? document->GetRoot() : nullptr;
}

// The answer for anything FreeSWITCH asks for that does not exist.
inline const std::string kNotFound =
    "<document type=\"freeswitch/xml\"><section name=\"result\"><result status=\"not "
    "found\"/></section></document>";

// With INTERCOM_GOLDEN_DUMP naming a directory, each produced document is
// also written there, for review when a fixture has to change.
inline void ExpectGolden(const std::string& produced, const std::string& fixture) {
  Parse(produced);
  if (const char* dump = std::getenv("INTERCOM_GOLDEN_DUMP")) {
    std::ofstream(std::string(dump) + "/" + fixture) << produced;
  }
  EXPECT_EQ(produced, WithoutIndentation(ReadFixture(fixture))) << "golden/" << fixture;
}

}  // namespace fsconfig_test
