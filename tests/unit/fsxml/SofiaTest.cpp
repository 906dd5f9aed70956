#include "fsxml/Sofia.h"

#include <gtest/gtest.h>

#include "support/WellFormed.h"

namespace {

TEST(fsxml_Sofia, GoldenDocument) {
  fsxml::Sofia sofia;
  fsxml::Profile internal("internal");
  internal.SetInt("debug", 0);
  internal.SetBool("sip-trace", false);
  internal.SetInt("sip-port", 5060);
  internal.SetText("record-path", "$${recordings_dir}");
  internal.SetInt("sip-port", 5070);  // keeps its position
  sofia.AddProfile(internal);
  fsxml::Profile other("Internal");  // not "internal": the comparison is exact
  other.SetText("tls-passphrase", "");
  sofia.AddProfile(other);
  sofia.AddProfile(fsxml::Profile("commserver"));

  const std::string expected =
      "<document type=\"freeswitch/xml\"><section name=\"configuration\">"
      "<configuration name=\"sofia.conf\" description=\"sofia endpoint\">"
      "<global_settings><param name=\"log-level\" value=\"0\"/><param name=\"debug-presence\" value=\"0\"/>"
      "</global_settings>"
      "<profiles>"
      "<profile name=\"internal\"><aliases/><gateways/>"
      "<domains><domain name=\"all\" alias=\"true\" parse=\"false\"/></domains>"
      "<settings><param name=\"debug\" value=\"0\"/><param name=\"sip-trace\" value=\"false\"/>"
      "<param name=\"sip-port\" value=\"5070\"/><param name=\"record-path\" value=\"$${recordings_dir}\"/>"
      "</settings></profile>"
      "<profile name=\"Internal\"><aliases/><gateways/>"
      "<domains><domain name=\"all\" alias=\"false\" parse=\"true\"/></domains>"
      "<settings><param name=\"tls-passphrase\" value=\"\"/></settings></profile>"
      "<profile name=\"commserver\"><aliases/><gateways/>"
      "<domains><domain name=\"all\" alias=\"false\" parse=\"true\"/></domains>"
      "<settings/></profile>"
      "</profiles></configuration></section></document>";
  EXPECT_EQ(sofia.OuterXml(), expected);
  EXPECT_EQ(sofia.ToText(), fsxml_test::kDeclaration + expected);
  EXPECT_TRUE(fsxml_test::ParseBack(sofia.ToText()));
}

TEST(fsxml_Sofia, GlobalSettingsStartWithDefaultsAndReplaceInPlace) {
  fsxml::Sofia sofia;
  sofia.SetText("auto-restart", "false");
  sofia.SetInt("log-level", 9);
  auto settings = sofia.ToXml()->GetChild("section")->GetChild("configuration")->GetChild("global_settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->OuterXml(),
            "<global_settings><param name=\"log-level\" value=\"9\"/>"
            "<param name=\"debug-presence\" value=\"0\"/><param name=\"auto-restart\" value=\"false\"/>"
            "</global_settings>");
}

TEST(fsxml_Sofia, EscapesValuesAsTheHostNodeDoes) {
  fsxml::Sofia sofia;
  fsxml::Profile profile("p");
  profile.SetText("odd", "a\"b<c>&d");
  sofia.AddProfile(profile);
  auto root = fsxml_test::ParseBack(sofia.ToText());
  ASSERT_TRUE(root);
  auto param = root->GetChild("section")
                   ->GetChild("configuration")
                   ->GetChild("profiles")
                   ->GetChild("profile")
                   ->GetChild("settings")
                   ->GetChild("param");
  ASSERT_TRUE(param);
  EXPECT_EQ(param->GetAttribute("value"), "a\"b<c>&d");
}

}  // namespace
