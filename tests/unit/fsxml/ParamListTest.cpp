#include "fsxml/ParamList.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Texts(const fsxml::ParamList& list) {
  Pairs pairs;
  for (const auto& [name, value] : list) pairs.emplace_back(name, value.Text());
  return pairs;
}

TEST(fsxml_ParamValue, TextForms) {
  EXPECT_EQ(fsxml::ParamValue(0).Text(), "0");
  EXPECT_EQ(fsxml::ParamValue(-2147483647 - 1).Text(), "-2147483648");
  EXPECT_EQ(fsxml::ParamValue(2147483647).Text(), "2147483647");
  EXPECT_EQ(fsxml::ParamValue(std::string("$${domain}")).Text(), "$${domain}");
  EXPECT_EQ(fsxml::ParamValue().Text(), "");
  EXPECT_TRUE(fsxml::ParamValue(5).IsInteger());
  EXPECT_FALSE(fsxml::ParamValue(std::string("5")).IsInteger());
  // Same text, different kind: not equal.
  EXPECT_NE(fsxml::ParamValue(5), fsxml::ParamValue(std::string("5")));
}

TEST(fsxml_ParamList, KeepsFirstInsertionOrderAndReplacesInPlace) {
  fsxml::ParamList list;
  list.SetInt("sip-port", 5060);
  list.SetText("dialplan", "XML");
  list.SetBool("auth-calls", true);
  list.SetBool("sip-trace", false);
  // Not sorted by name, and a replacement keeps the first position, even when
  // the kind of value changes.
  list.SetInt("sip-port", 5080);
  list.SetText("auth-calls", "");
  list.SetText("a-last", "x");

  EXPECT_EQ(Texts(list), (Pairs{{"sip-port", "5080"},
                                {"dialplan", "XML"},
                                {"auth-calls", ""},
                                {"sip-trace", "false"},
                                {"a-last", "x"}}));
  EXPECT_EQ(list.Size(), 5u);
  ASSERT_NE(list.Find("sip-port"), nullptr);
  EXPECT_EQ(*list.Find("sip-port"), fsxml::ParamValue(5080));
  EXPECT_EQ(list.Find("missing"), nullptr);
  EXPECT_TRUE(list.Contains("sip-trace"));
  EXPECT_FALSE(list.Contains("SIP-TRACE"));  // names are exact
}

TEST(fsxml_ParamList, CopiesAreIndependent) {
  fsxml::ParamList original;
  original.SetInt("a", 1);
  original.SetInt("b", 2);
  fsxml::ParamList copy = original;
  copy.SetInt("b", 20);
  copy.SetInt("c", 3);
  original.SetInt("a", 10);

  EXPECT_EQ(Texts(original), (Pairs{{"a", "10"}, {"b", "2"}}));
  EXPECT_EQ(Texts(copy), (Pairs{{"a", "1"}, {"b", "20"}, {"c", "3"}}));
}

TEST(fsxml_ParamList, AppendsOneElementPerEntry) {
  fsxml::ParamList list;
  list.SetText("presence-hosts", "$${domain},$${local_ip_v4}");
  list.SetInt("debug", 0);
  auto parent = qv::CreateXmlNode("settings");
  list.AppendTo(*parent, "param");
  EXPECT_EQ(parent->OuterXml(),
            "<settings><param name=\"presence-hosts\" value=\"$${domain},$${local_ip_v4}\"/>"
            "<param name=\"debug\" value=\"0\"/></settings>");

  auto empty = qv::CreateXmlNode("variables");
  fsxml::ParamList().AppendTo(*empty, "variable");
  EXPECT_EQ(empty->OuterXml(), "<variables/>");
}

}  // namespace
