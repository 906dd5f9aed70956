/*
 * Tests the qv XML node API: nodes are built with CreateXmlNode, written out with OuterXml and
 * read back with CreateXmlDocument. Typed readers such as GetChildDataNumber, GetChildDataBool and
 * GetChildDataUInt turn child text into values and fall back to empty, 0 or false for an absent
 * child. The tests also check that an added child stays shared with its parent, that Clone is
 * independent, and that iteration keeps document order. XmlProblem reports where parsing stopped.
 */
#include "kestrin/XmlNode.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlNode, AbsentChildReadsAsEmptyZeroFalse) {
  auto node = qv::CreateXmlNode("root");
  EXPECT_EQ(node->GetChildData("missing"), "");
  EXPECT_EQ(node->GetChildDataNumber("missing"), 0);
  EXPECT_FALSE(node->GetChildDataBool("missing"));
  EXPECT_EQ(node->GetChildDataUInt("missing"), 0u);
  EXPECT_EQ(node->GetChildDataUINT64("missing"), 0u);
  EXPECT_EQ(node->GetChild("missing"), nullptr);
  EXPECT_FALSE(node->ChildExists("missing"));
}

TEST(XmlNode, TypedChildrenRoundTrip) {
  auto node = qv::CreateXmlNode("root");
  // "<" and "&" must be escaped by OuterXml and restored when the text is parsed back.
  node->AddChild("text", "a<b&c");
  node->AddChild("literal", "plain");  // must not become a bool
  node->AddChild("flag", true);
  node->AddChild("number", -42);
  node->AddChild("unsigned", 4294967295u);
  node->AddChild("big", std::uint64_t{1} << 40);

  // The round trip goes through text, so each typed child must be written in a form its typed
  // reader parses.
  auto parsed = qv::CreateXmlDocument(node->OuterXml());
  ASSERT_TRUE(parsed);
  auto root = parsed->GetRoot();
  EXPECT_EQ(root->GetChildData("text"), "a<b&c");
  EXPECT_EQ(root->GetChildData("literal"), "plain");
  EXPECT_TRUE(root->GetChildDataBool("flag"));
  EXPECT_EQ(root->GetChildDataNumber("number"), -42);
  EXPECT_EQ(root->GetChildDataUInt("unsigned"), 4294967295u);
  EXPECT_EQ(root->GetChildDataUINT64("big"), std::uint64_t{1} << 40);
  // All six children survive the round trip, the literal text "plain" included.
  EXPECT_EQ(root->GetChildCount(), 6u);
}

TEST(XmlNode, NumberAndBoolTexts) {
  struct Case {
    const char* text;
    int number;
    bool flag;
  };
  // The number reader takes leading digits ("12abc" gives 12) and caps at 2147483647 on overflow.
  // The flag is true for "true", "True" or a nonzero number, and false for "false" or text with no
  // number.
  const Case cases[] = {
      {"12abc", 12, true}, {"abc", 0, false},   {"", 0, false},   {"true", 0, true},
      {"True", 0, true},   {"false", 0, false}, {"-7", -7, true}, {"99999999999", 2147483647, true}};
  for (const auto& c : cases) {
    auto node = qv::CreateXmlNode("root");
    node->AddChild("v", c.text);
    EXPECT_EQ(node->GetChildDataNumber("v"), c.number) << c.text;
    EXPECT_EQ(node->GetChildDataBool("v"), c.flag) << c.text;
  }
}

TEST(XmlNode, AddedNodeStaysLive) {
  auto parent = qv::CreateXmlNode("parent");
  auto child = qv::CreateXmlNode("child");
  // The parent keeps the child node itself, so the attribute and child added afterwards appear in
  // the parent's output.
  parent->AddChild(child);
  child->AddChild("late", 1);
  child->SetAttribute("a", "1");
  EXPECT_EQ(parent->OuterXml(), "<parent><child a=\"1\"><late>1</late></child></parent>");
}

TEST(XmlNode, AttributesDataAndClone) {
  auto node = qv::CreateXmlNode("n", "text");
  node->SetAttribute("x", "\"quoted\"");
  // A second SetAttribute with the same name replaces the value, and an unset attribute reads as
  // "".
  node->SetAttribute("x", "v2");
  EXPECT_EQ(node->GetAttribute("x"), "v2");
  EXPECT_EQ(node->GetAttribute("y"), "");
  EXPECT_EQ(node->GetData(), "text");
  node->SetData("other");
  EXPECT_EQ(node->GetData(), "other");
  auto copy = node->Clone();
  // Changing the clone leaves the original's data as it was.
  copy->SetData("changed");
  EXPECT_EQ(node->GetData(), "other");
  EXPECT_EQ(copy->GetName(), "n");
}

TEST(XmlNode, InnerXmlAndIteration) {
  auto doc = qv::CreateXmlDocument("<r><command>SEND_REMOTE_EVENT</command><a/><b>1</b></r>");
  ASSERT_TRUE(doc);
  auto root = doc->GetRoot();
  // For an element holding only text, InnerXml is that text.
  EXPECT_EQ(root->GetChild("command")->InnerXml(), "SEND_REMOTE_EVENT");
  std::vector<std::string> names;
  // The iterator returns the children in the order the document gives them.
  for (auto it = root->GetIterator(); it.HasNext();) names.push_back(it.Next()->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"command", "a", "b"}));
  EXPECT_EQ(root->GetFirstChild()->GetName(), "command");
  EXPECT_EQ(root->GetChild("b")->GetDataNumber(), 1);
}

TEST(XmlNode, MalformedAndHostileDocuments) {
  EXPECT_EQ(qv::CreateXmlDocument("<a><b></a>"), nullptr);
  EXPECT_EQ(qv::CreateXmlDocument(""), nullptr);
  EXPECT_EQ(qv::XmlProblem("<a>\n  <b/>\n</a>"), "");
  // Where the parser stopped, counted from 1 in lines and bytes.
  const std::pair<const char*, const char*> problems[] = {
      {"<world>\n  <settings>\n    <setting name=\"a\">1</settin>\n",
       "line 3, column 26: Start-end tags mismatch"},
      {"<world>\n  <controller id=\"1\n</world>", "line 2, column 19: "},
      {"", "line 1, column 1: "},
  };
  for (const auto& [text, where] : problems) {
    // rfind with position 0 tests for a prefix. An expected text that ends after the column checks
    // only the position, not the parser's message.
    EXPECT_EQ(qv::XmlProblem(text).rfind(where, 0), 0u) << text << " -> " << qv::XmlProblem(text);
  }
  // Entities declared in a DTD are never expanded.
  auto doc = qv::CreateXmlDocument("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>");
  // The check passes whether the parser refuses the document or parses it without expanding the
  // entity.
  if (doc && doc->GetRoot()) {
    EXPECT_EQ(doc->GetRoot()->GetData().find("root:"), std::string::npos);
  }
}

}  // namespace
