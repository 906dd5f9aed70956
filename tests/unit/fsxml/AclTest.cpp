#include "fsxml/Acl.h"

#include <gtest/gtest.h>

#include "support/WellFormed.h"

namespace {

constexpr char kHead[] =
    "<document type=\"freeswitch/xml\"><section name=\"configuration\">"
    "<configuration name=\"acl.conf\" description=\"Network Lists\"><network-lists>";
constexpr char kTail[] = "</network-lists></configuration></section></document>";

TEST(fsxml_Acl, ListsInInsertionOrderWithDomainNodeFirstAndCidrsInTextOrder) {
  fsxml::Acl acl;
  acl.AddList(fsxml::AclList("lan", true));
  fsxml::AclList domains("domains", false);
  domains.SetDomain(true);
  domains.SetEntry("10.0.0.0/8", true);
  domains.SetEntry("1.2.3.4/32", false);
  acl.AddList(domains);
  fsxml::AclList external("external", false);
  external.SetEntry("203.0.113.9/32", true);
  external.SetEntry("203.0.113.10/32", false);
  external.SetEntry("203.0.113.10/32", true);  // repeated: one node, last policy
  acl.AddList(external);

  const std::string expected = std::string(kHead) +
                               "<list name=\"lan\" default=\"allow\"/>"
                               "<list name=\"domains\" default=\"deny\">"
                               "<node type=\"allow\" domain=\"$${domain}\"/>"
                               "<node type=\"deny\" cidr=\"1.2.3.4/32\"/>"
                               "<node type=\"allow\" cidr=\"10.0.0.0/8\"/>"
                               "</list>"
                               "<list name=\"external\" default=\"deny\">"
                               "<node type=\"allow\" cidr=\"203.0.113.10/32\"/>"
                               "<node type=\"allow\" cidr=\"203.0.113.9/32\"/>"
                               "</list>" +
                               kTail;
  EXPECT_EQ(acl.OuterXml(), expected);
  EXPECT_EQ(acl.ToText(), fsxml_test::kDeclaration + expected);
  auto root = fsxml_test::ParseBack(acl.ToText());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetName(), "document");
}

TEST(fsxml_Acl, EmptyDocumentKeepsTheFrame) {
  EXPECT_EQ(fsxml::Acl().OuterXml(),
            "<document type=\"freeswitch/xml\"><section name=\"configuration\">"
            "<configuration name=\"acl.conf\" description=\"Network Lists\"><network-lists/>"
            "</configuration></section></document>");
}

TEST(fsxml_Acl, EachRenderingIsAFreshTree) {
  fsxml::Acl acl;
  acl.AddList(fsxml::AclList("lan", true));
  auto first = acl.ToXml();
  first->GetChild("section")->SetAttribute("name", "changed");
  EXPECT_EQ(acl.ToXml()->GetChild("section")->GetAttribute("name"), "configuration");
}

}  // namespace
