#include "fsxml/BridgeTarget.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using fsxml::BridgeTarget;

TEST(fsxml_BridgeTarget, Builders) {
  struct Case {
    BridgeTarget target;
    const char* dialString;
  };
  const Case cases[] = {
      {BridgeTarget::ForRegisteredContact("1234@192.168.1.20"), "${sofia_contact(1234@192.168.1.20)}"},
      {BridgeTarget::ForGateway("if-trunk", "Front%20Door"), "sofia/gateway/if-trunk/Front%20Door"},
      {BridgeTarget::ForCommServer("ann", "10.0.0.9"), "sofia/commserver/ann@10.0.0.9"},
      {BridgeTarget::ForProfile("commserver", "ann@10.0.0.9:5082"), "sofia/commserver/ann@10.0.0.9:5082"},
      {BridgeTarget::ForDirectoryUser("1234"), "user/1234"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.target.DialString(), c.dialString);
    // Nothing but the dial string until an option is set.
    EXPECT_EQ(c.target.Text(), c.dialString);
    EXPECT_FALSE(c.target.LegVariables());
    EXPECT_EQ(c.target.EarlyMediaMode(), fsxml::kEarlyMediaNotSet);
    EXPECT_EQ(c.target.LegTimeout(), 0);
  }
}

TEST(fsxml_BridgeTarget, WhichSettersTurnTheBlockOn) {
  struct Case {
    const char* name;
    std::function<void(BridgeTarget&)> set;
    bool turnsOn;
  };
  const Case cases[] = {
      {"secure media", [](BridgeTarget& t) { t.SetSecureMedia(false); }, true},
      {"tls", [](BridgeTarget& t) { t.SetTls(false); }, true},
      {"display name", [](BridgeTarget& t) { t.SetDisplayName(""); }, true},
      {"full to", [](BridgeTarget& t) { t.SetFullTo(""); }, true},
      {"full from", [](BridgeTarget& t) { t.SetFullFrom(""); }, true},
      {"group", [](BridgeTarget& t) { t.SetGroup(""); }, true},
      {"dial string", [](BridgeTarget& t) { t.SetDialString("user/1"); }, false},
      {"early media", [](BridgeTarget& t) { t.SetEarlyMediaMode(fsxml::kEarlyMediaVideo); }, false},
      {"push only", [](BridgeTarget& t) { t.SetPushOnly(true); }, false},
      {"leg timeout", [](BridgeTarget& t) { t.SetLegTimeout(10); }, false},
  };
  for (const auto& c : cases) {
    BridgeTarget target = BridgeTarget::ForDirectoryUser("1");
    c.set(target);
    EXPECT_EQ(target.LegVariables(), c.turnsOn) << c.name;
  }
}

TEST(fsxml_BridgeTarget, Texts) {
  struct Case {
    const char* name;
    std::function<void(BridgeTarget&)> set;
    const char* text;
  };
  const Case cases[] = {
      {"full To only", [](BridgeTarget& t) { t.SetFullTo("\"Kitchen\" <sip:k@h>"); },
       "[sip_invite_full_to=\"Kitchen\" <sip:k@h>]sofia/gateway/gw/u"},
      {"every item, in order, and TLS after the dial string",
       [](BridgeTarget& t) {
         t.SetTls(true);
         t.SetSecureMedia(true);
         t.SetFullFrom("F");
         t.SetFullTo("T");
         t.SetDisplayName("D");
         t.SetGroup("ann@example.com");
         t.SetPushOnly(true);
         t.SetEarlyMediaMode(fsxml::kEarlyMediaAudio);
         t.SetLegTimeout(25);
       },
       "[leg_timeout=25,sip_h_X-Early-Media=sendaudio,sip_h_X-QV-Connection=pnonly,"
       "sip_h_X-QV-Group=sip:ann@example.com,sip_from_display=D,sip_invite_full_to=T,sip_invite_full_from=F,"
       "nolocal:rtp_secure_media=mandatory:AES_CM_128_HMAC_SHA1_80]sofia/gateway/gw/u;transport=tls"},
      {"trunk leg: secure media and video",
       [](BridgeTarget& t) {
         t.SetSecureMedia(true);
         t.SetEarlyMediaMode(fsxml::kEarlyMediaVideo);
       },
       "[sip_h_X-Early-Media=sendvideo,nolocal:rtp_secure_media=mandatory:AES_CM_128_HMAC_SHA1_80]"
       "sofia/gateway/gw/u"},
      {"no early media",
       [](BridgeTarget& t) {
         t.SetEarlyMediaMode(fsxml::kEarlyMediaNone);
         t.SetGroup("g");
       },
       "[sip_h_X-Early-Media=none,sip_h_X-QV-Group=sip:g]sofia/gateway/gw/u"},
      {"unknown early-media mode renders nothing",
       [](BridgeTarget& t) {
         t.SetEarlyMediaMode(7);
         t.SetDisplayName("D");
       },
       "[sip_from_display=D]sofia/gateway/gw/u"},
      {"options without the block stay out",
       [](BridgeTarget& t) {
         t.SetEarlyMediaMode(fsxml::kEarlyMediaAudio);
         t.SetPushOnly(true);
         t.SetLegTimeout(10);
       },
       "sofia/gateway/gw/u"},
      {"TLS alone: no empty block", [](BridgeTarget& t) { t.SetTls(true); },
       "sofia/gateway/gw/u;transport=tls"},
      {"empty texts: no empty block",
       [](BridgeTarget& t) {
         t.SetFullTo("");
         t.SetGroup("");
       },
       "sofia/gateway/gw/u"},
      {"negative timeout is written as given",
       [](BridgeTarget& t) {
         t.SetLegTimeout(-1);
         t.SetFullTo("T");
       },
       "[leg_timeout=-1,sip_invite_full_to=T]sofia/gateway/gw/u"},
  };
  for (const auto& c : cases) {
    BridgeTarget target = BridgeTarget::ForGateway("gw", "u");
    c.set(target);
    EXPECT_EQ(target.Text(), c.text) << c.name;
    EXPECT_LE(target.Text().size(), target.TextSizeBound()) << c.name;
    std::string appended = "prefix|";
    target.AppendText(appended);
    EXPECT_EQ(appended, std::string("prefix|") + c.text) << c.name;
  }
}

}  // namespace
