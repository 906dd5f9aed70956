#include "fsxml/Directory.h"

#include <gtest/gtest.h>

#include "fsxml/Document.h"
#include "support/WellFormed.h"

namespace {

constexpr char kHead[] = "<document type=\"freeswitch/xml\"><section name=\"directory\">";
constexpr char kTail[] = "</section></document>";

TEST(fsxml_Directory, UserWithParamsVariablesAndTwoGateways) {
  fsxml::Directory directory("192.168.1.20");
  directory.SetText("dial-string",
                    "{^^:presence_id=${dialed_user}@${dialed_domain}}${sofia_contact(*/${dialed_user})}");
  auto user = directory.AddUser("1234");
  user->SetParamText("a1-hash", "0123abcd");
  user->SetVariableText("accountcode", "1234");
  user->SetVariableText("user_context", "default");
  auto first = user->AddGateway("residence-a");
  first->SetText("realm", "10.0.0.7");
  first->SetBool("register", false);
  first->SetText("proxy", "10.0.0.7:5082");
  auto second = std::make_shared<fsxml::Gateway>("residence-b");
  second->SetInt("ping", 300);
  user->AddGateway(second);
  user->AddGateway(fsxml::Gateway::Ptr());  // ignored
  directory.AddUser("cidr-user", "10.0.0.0/8");

  const std::string expected =
      std::string(kHead) +
      "<domain name=\"192.168.1.20\">"
      "<params><param name=\"dial-string\" "
      "value=\"{^^:presence_id=${dialed_user}@${dialed_domain}}${sofia_contact(*/${dialed_user})}\"/></"
      "params>"
      "<user id=\"1234\">"
      "<params><param name=\"a1-hash\" value=\"0123abcd\"/></params>"
      "<variables><variable name=\"accountcode\" value=\"1234\"/>"
      "<variable name=\"user_context\" value=\"default\"/></variables>"
      "<gateways><gateway name=\"residence-a\"><param name=\"realm\" value=\"10.0.0.7\"/>"
      "<param name=\"register\" value=\"false\"/><param name=\"proxy\" "
      "value=\"10.0.0.7:5082\"/></gateway></gateways>"
      "<gateways><gateway name=\"residence-b\"><param name=\"ping\" value=\"300\"/></gateway></gateways>"
      "</user>"
      "<user id=\"cidr-user\" cidr=\"10.0.0.0/8\"/>"
      "</domain>" +
      kTail;
  EXPECT_EQ(directory.OuterXml(), expected);
  EXPECT_EQ(directory.ToText(), fsxml_test::kDeclaration + expected);
  EXPECT_TRUE(fsxml_test::ParseBack(directory.ToText()));
}

TEST(fsxml_Directory, EmptyDomainHasNoParamsElement) {
  EXPECT_EQ(fsxml::Directory("10.0.0.1").OuterXml(),
            std::string(kHead) + "<domain name=\"10.0.0.1\"/>" + kTail);
}

TEST(fsxml_Directory, UsersAreSharedNotCopied) {
  // A producer may keep filling a user after adding it.
  fsxml::Directory directory("d");
  auto user = std::make_shared<fsxml::User>("late");
  directory.AddUser(user);
  user->SetVariableInt("n", 7);
  EXPECT_EQ(directory.OuterXml(), std::string(kHead) +
                                      "<domain name=\"d\"><user id=\"late\"><variables>"
                                      "<variable name=\"n\" value=\"7\"/></variables></user></domain>" +
                                      kTail);
}

TEST(fsxml_Gateway, StandaloneElement) {
  fsxml::Gateway gateway("if-trunk");
  gateway.SetText("realm", "sip.example.net");
  gateway.SetBool("caller-id-in-from", true);
  gateway.SetInt("expire-seconds", 86400);
  EXPECT_EQ(gateway.ToXml()->OuterXml(),
            "<gateway name=\"if-trunk\"><param name=\"realm\" value=\"sip.example.net\"/>"
            "<param name=\"caller-id-in-from\" value=\"true\"/>"
            "<param name=\"expire-seconds\" value=\"86400\"/></gateway>");
}

TEST(fsxml_Document, NotFound) {
  const std::string expected =
      "<document type=\"freeswitch/xml\"><section name=\"result\"><result status=\"not "
      "found\"/></section></document>";
  auto document = fsxml::NotFoundDocument();
  EXPECT_EQ(document->OuterXml(), expected);
  EXPECT_EQ(fsxml::DocumentText(*document), fsxml_test::kDeclaration + expected);
  EXPECT_TRUE(fsxml_test::ParseBack(fsxml::DocumentText(*document)));
  EXPECT_STREQ(fsxml::kXmlDeclaration, fsxml_test::kDeclaration);
}

// The answer is written as text; the tree of nodes is the reference, down to
// every byte's escape, a value cut at a NUL and the empty elements.
TEST(fsxml_Directory, TextIsTheTreesPrinting) {
  std::string hostile;
  for (int c = 1; c < 256; ++c) hostile += static_cast<char>(c);
  hostile += std::string(1, '\0') + "after the NUL";
  fsxml::Directory empty(hostile);
  EXPECT_EQ(empty.OuterXml(), empty.ToXml()->OuterXml());

  fsxml::Directory directory("192.168.1.20");
  directory.SetText("dial-string", hostile);
  directory.SetInt("max", -2147483647 - 1);
  auto user = directory.AddUser(hostile, hostile);
  user->SetParamText(hostile, hostile);
  user->SetVariableInt("count", 42);
  user->AddGateway("bare");
  user->AddGateway(hostile)->SetBool("register", true);
  directory.AddUser("plain");
  const std::string text = directory.OuterXml();
  EXPECT_EQ(text, directory.ToXml()->OuterXml());
  EXPECT_TRUE(fsxml_test::ParseBack(text));
  EXPECT_EQ(directory.ToText(), fsxml::DocumentText(*directory.ToXml()));
}

}  // namespace
