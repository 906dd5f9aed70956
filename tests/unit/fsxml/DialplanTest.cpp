#include "fsxml/Dialplan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/WellFormed.h"

namespace {

using Actions = std::vector<std::pair<std::string, std::string>>;

constexpr char kHead[] =
    "<document type=\"freeswitch/xml\"><section name=\"dialplan\"><context name=\"default\">"
    "<extension name=\"quorvane\"><condition>";
constexpr char kTail[] = "</condition></extension></context></section></document>";
constexpr char kSecure[] = "nolocal:rtp_secure_media=mandatory:AES_CM_128_HMAC_SHA1_80";

class DialplanFixture : public ::testing::Test {
 protected:
  // Renders, parses the text back and lists the condition's actions as
  // (application, data).
  Actions Render() {
    const std::string text = dialplan_.OuterXml();
    auto root = fsxml_test::ParseBack(text);
    Actions actions;
    if (!root) return actions;
    auto condition =
        root->GetChild("section")->GetChild("context")->GetChild("extension")->GetChild("condition");
    for (const auto& action : condition->GetChildren()) {
      EXPECT_EQ(action->GetName(), "action");
      actions.emplace_back(action->GetAttribute("application"), action->GetAttribute("data"));
    }
    return actions;
  }

  // The "set" actions other than the call type, which is always there.
  Actions Sets() {
    Actions sets;
    for (auto& action : Render()) {
      if (action.first == "set" && action.second.rfind("sip_h_X-QV-Call-Type=", 0) != 0)
        sets.push_back(action);
    }
    return sets;
  }

  fsxml::BridgeTarget Contact(const std::string& user) {
    auto target = fsxml::BridgeTarget::ForRegisteredContact(user + "@10.0.0.1");
    target.SetFullTo("\"" + user + "\" <sip:" + user + "@10.0.0.1>");
    return target;
  }

  fsxml::Dialplan dialplan_{"default"};
};
// Suites carry the folder name so that "ctest -R fsxml" selects them.
using fsxml_Dialplan = DialplanFixture;

TEST_F(fsxml_Dialplan, DefaultsRenderOnlyTheCallType) {
  EXPECT_EQ(dialplan_.OuterXml(),
            std::string(kHead) + "<action application=\"set\" data=\"sip_h_X-QV-Call-Type=p2p\"/>" + kTail);
  EXPECT_FALSE(dialplan_.PreAnswer());
  EXPECT_EQ(dialplan_.MediaMode(), fsxml::kMediaNormal);
  EXPECT_FALSE(dialplan_.Broadcast());
  EXPECT_EQ(dialplan_.CallTimeout(), 0);
  EXPECT_FALSE(dialplan_.PushOnly());
  EXPECT_EQ(dialplan_.EarlyMediaMode(), fsxml::kEarlyMediaNotSet);
  EXPECT_EQ(dialplan_.CallType(), fsxml::kCallTypeP2p);
  EXPECT_EQ(dialplan_.RingType(), fsxml::kRingSimultaneous);
  EXPECT_FALSE(dialplan_.GlobalVariables());
  EXPECT_EQ(dialplan_.TargetCount(), 0u);
}

// A door station calling a hunt group with a mobile member: every action the
// document can carry, in its order, with the exact text.
TEST_F(fsxml_Dialplan, GoldenDoorStationHuntGroup) {
  dialplan_.SetMediaMode(fsxml::kMediaNormal);
  dialplan_.SetCallTimeout(600);
  dialplan_.SetControllerId("1");
  dialplan_.SetOriginatingUserAgent("Door/1.0");
  dialplan_.SetFullFrom("\"Front Door\" <sip:door@10.0.0.1>");
  dialplan_.SetSnapshotUrl("https://store.example/s?id=1&k=2");
  dialplan_.SetCallType(fsxml::kCallTypeDoorbell);
  dialplan_.SetPreAnswer(true);
  dialplan_.SetRingType(fsxml::kRingSequential);
  dialplan_.SetEarlyMediaMode(fsxml::kEarlyMediaVideo);
  dialplan_.SetBroadcast(true);
  dialplan_.SetPushOnly(true);
  dialplan_.SetGroup("Family");
  auto kitchen = Contact("kitchen");
  kitchen.SetLegTimeout(30);  // a sequential bridge rings each leg 10 seconds
  dialplan_.AppendTarget(kitchen);
  dialplan_.AppendTarget(Contact("ann"));
  auto trunk = fsxml::BridgeTarget::ForGateway("if-trunk", "Family");
  trunk.SetSecureMedia(true);
  trunk.SetGroup("ann@example.com");
  trunk.SetEarlyMediaMode(fsxml::kEarlyMediaVideo);
  dialplan_.AppendTarget(trunk);

  const std::string bridge =
      "{sip_invite_full_from=&quot;Front Door&quot; &lt;sip:door@10.0.0.1>}"
      "[leg_timeout=10,sip_invite_full_to=&quot;kitchen&quot; &lt;sip:kitchen@10.0.0.1>]"
      "${sofia_contact(kitchen@10.0.0.1)}|"
      "[leg_timeout=10,sip_invite_full_to=&quot;ann&quot; &lt;sip:ann@10.0.0.1>]"
      "${sofia_contact(ann@10.0.0.1)}|"
      "[leg_timeout=10,sip_h_X-Early-Media=sendvideo,sip_h_X-QV-Group=sip:ann@example.com," +
      std::string(kSecure) + "]sofia/gateway/if-trunk/Family";
  const std::string expected =
      std::string(kHead) +
      "<action application=\"set\" data=\"ignore_early_media=broadcast\"/>"
      "<action application=\"set\" data=\"call_timeout=600\"/>"
      "<action application=\"set\" data=\"sip_h_X-Early-Media=sendvideo\"/>"
      "<action application=\"set\" data=\"sip_h_X-QV-Connection=pnonly\"/>"
      "<action application=\"set\" data=\"sip_h_X-QV-Group=Family\"/>"
      "<action application=\"set\" data=\"sip_h_X-QV-Call-Type=doorbell\"/>"
      "<action application=\"set\" data=\"sip_h_X-QV-Controller-ID=1\"/>"
      "<action application=\"set\" data=\"sip_h_X-QV-Snapshot-Url=https://store.example/s?id=1&amp;k=2\"/>"
      "<action application=\"set\" data=\"sip_h_X-QV-Originating-User-Agent=Door/1.0\"/>"
      "<action application=\"set\" data=\"pre_answer=true\"/>"
      "<action application=\"bridge\" data=\"" +
      bridge + "\"/>" + kTail;
  EXPECT_EQ(dialplan_.OuterXml(), expected);
  // Rendering again changes nothing.
  EXPECT_EQ(dialplan_.OuterXml(), expected);

  const Actions actions = Render();
  ASSERT_EQ(actions.size(), 11u);
  EXPECT_EQ(actions.back().second, dialplan_.Bridge().Data());
  EXPECT_EQ(dialplan_.CallTypeHeader(), "doorbell");
}

TEST_F(fsxml_Dialplan, SimultaneousBridgeJoinsWithCommaAndKeepsLegTimeouts) {
  auto first = Contact("a");
  first.SetLegTimeout(30);
  dialplan_.AppendTarget(first);
  dialplan_.AppendTarget(fsxml::BridgeTarget::ForDirectoryUser("b"));
  ASSERT_EQ(Render().back().first, "bridge");
  EXPECT_EQ(dialplan_.Bridge().Data(),
            "[leg_timeout=30,sip_invite_full_to=\"a\" <sip:a@10.0.0.1>]${sofia_contact(a@10.0.0.1)},user/b");
}

TEST_F(fsxml_Dialplan, SequentialBridgeSetsEveryLegTimeoutButOnlyBlocksShowIt) {
  dialplan_.SetRingType(fsxml::kRingSequential);
  dialplan_.AppendTarget(Contact("a"));
  dialplan_.AppendTarget(fsxml::BridgeTarget::ForDirectoryUser("b"));  // no block of its own
  auto c = Contact("c");
  c.SetLegTimeout(45);
  dialplan_.AppendTarget(c);
  Render();
  EXPECT_EQ(dialplan_.Bridge().Data(),
            "[leg_timeout=10,sip_invite_full_to=\"a\" <sip:a@10.0.0.1>]${sofia_contact(a@10.0.0.1)}|"
            "user/b|"
            "[leg_timeout=10,sip_invite_full_to=\"c\" <sip:c@10.0.0.1>]${sofia_contact(c@10.0.0.1)}");
  for (const auto& target : dialplan_.Bridge().Targets()) EXPECT_EQ(target.LegTimeout(), 10);
}

TEST_F(fsxml_Dialplan, GlobalBlock) {
  struct Case {
    const char* name;
    bool secure;
    const char* display;
    const char* from;
    std::string data;
  };
  const Case cases[] = {
      {"all items in order", true, "Door", "F",
       "{" + std::string(kSecure) + ",sip_from_display=Door,sip_invite_full_from=F}user/1"},
      {"display only", false, "Door", "", "{sip_from_display=Door}user/1"},
      // The flag is on but there is nothing to carry: no empty braces.
      {"flag without items", false, "", "", "user/1"},
  };
  for (const auto& c : cases) {
    fsxml::Dialplan dialplan("default");
    dialplan.SetSecureMedia(c.secure);
    dialplan.SetCallerDisplayName(c.display);
    dialplan.SetFullFrom(c.from);
    dialplan.AppendTarget(fsxml::BridgeTarget::ForDirectoryUser("1"));
    EXPECT_TRUE(dialplan.GlobalVariables()) << c.name;
    dialplan.ToXml();
    EXPECT_EQ(dialplan.Bridge().Data(), c.data) << c.name;
  }

  // The ring type alone turns the block on, and it stays empty.
  fsxml::Dialplan sequential("default");
  sequential.SetRingType(fsxml::kRingSequential);
  EXPECT_TRUE(sequential.GlobalVariables());
  sequential.AppendTarget(fsxml::BridgeTarget::ForDirectoryUser("1"));
  sequential.AppendTarget(fsxml::BridgeTarget::ForDirectoryUser("2"));
  sequential.ToXml();
  EXPECT_EQ(sequential.Bridge().Data(), "user/1|user/2");
}

TEST_F(fsxml_Dialplan, NoTargetNoBridge) {
  dialplan_.SetFullFrom("F");
  dialplan_.SetRingType(fsxml::kRingSequential);
  EXPECT_EQ(Render(), (Actions{{"set", "sip_h_X-QV-Call-Type=p2p"}}));
}

TEST_F(fsxml_Dialplan, MediaActionsYieldToBroadcast) {
  struct Case {
    bool broadcast;
    std::int32_t media;
    Actions sets;
  };
  const Case cases[] = {
      {false, fsxml::kMediaNormal, {}},
      {false, fsxml::kMediaBypass, {{"set", "bypass_media=true"}}},
      {false, fsxml::kMediaProxy, {{"set", "proxy_media=true"}}},
      {true, fsxml::kMediaNormal, {{"set", "ignore_early_media=broadcast"}}},
      {true, fsxml::kMediaBypass, {{"set", "ignore_early_media=broadcast"}}},
      {true, fsxml::kMediaProxy, {{"set", "ignore_early_media=broadcast"}}},
  };
  for (const auto& c : cases) {
    dialplan_.SetBroadcast(c.broadcast);
    dialplan_.SetMediaMode(c.media);
    EXPECT_EQ(dialplan_.MediaMode(), c.media);
    EXPECT_EQ(dialplan_.Broadcast(), c.broadcast);
    EXPECT_EQ(Sets(), c.sets) << "broadcast " << c.broadcast << " media " << c.media;
  }
}

TEST_F(fsxml_Dialplan, MediaModeSwitchesAndIgnoresUnknownModes) {
  dialplan_.SetMediaMode(fsxml::kMediaBypass);
  dialplan_.SetMediaMode(fsxml::kMediaProxy);  // bypass goes back to false
  EXPECT_EQ(Sets(), (Actions{{"set", "proxy_media=true"}}));
  dialplan_.SetMediaMode(3);
  dialplan_.SetMediaMode(-1);
  EXPECT_EQ(dialplan_.MediaMode(), fsxml::kMediaProxy);
  dialplan_.SetMediaMode(fsxml::kMediaBypass);
  EXPECT_EQ(dialplan_.MediaMode(), fsxml::kMediaBypass);
}

TEST_F(fsxml_Dialplan, ConditionalSets) {
  // Each value that must stay out of the document, then one that shows.
  dialplan_.SetCallTimeout(-5);
  dialplan_.SetPushOnly(false);
  dialplan_.SetPreAnswer(false);
  dialplan_.SetEarlyMediaMode(9);
  dialplan_.SetGroup("");
  EXPECT_EQ(Sets(), Actions{});
  EXPECT_EQ(dialplan_.CallTimeout(), -5);

  dialplan_.SetCallTimeout(1);
  dialplan_.SetEarlyMediaMode(fsxml::kEarlyMediaAudio);
  EXPECT_EQ(Sets(), (Actions{{"set", "call_timeout=1"}, {"set", "sip_h_X-Early-Media=sendaudio"}}));
  dialplan_.SetEarlyMediaMode(fsxml::kEarlyMediaNone);
  EXPECT_EQ(Sets().back(), (std::pair<std::string, std::string>("set", "sip_h_X-Early-Media=none")));
}

TEST_F(fsxml_Dialplan, CallTypeWritesItsHeader) {
  struct Case {
    std::int32_t type;
    const char* header;
  };
  const Case cases[] = {{fsxml::kCallTypeDoorbell, "doorbell"},
                        {fsxml::kCallTypePa, "pa"},
                        {fsxml::kCallTypeP2p, "p2p"},
                        {7, "custom"},  // unknown types keep the header as set
                        {-1, ""}};      // and an empty header still shows
  for (const auto& c : cases) {
    fsxml::Dialplan dialplan("default");
    dialplan.SetCallTypeHeader(c.type == -1 ? "" : "custom");
    dialplan.SetCallType(c.type);
    auto root = fsxml_test::ParseBack(dialplan.OuterXml());
    ASSERT_TRUE(root);
    auto action = root->GetChild("section")
                      ->GetChild("context")
                      ->GetChild("extension")
                      ->GetChild("condition")
                      ->GetChild("action");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->GetAttribute("data"), std::string("sip_h_X-QV-Call-Type=") + c.header) << c.type;
    EXPECT_EQ(dialplan.CallTypeHeader(), c.header);
  }
}

TEST_F(fsxml_Dialplan, ContextNameAndLargeBridgeAreWellFormed) {
  fsxml::Dialplan dialplan("public & <other>");
  for (int i = 0; i < 150; ++i) {
    auto target = Contact("user" + std::to_string(i));
    target.SetDisplayName("Name \"" + std::to_string(i) + "\" & <co>");
    dialplan.AppendTarget(target);
  }
  auto root = fsxml_test::ParseBack(dialplan.OuterXml());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->GetChild("section")->GetChild("context")->GetAttribute("name"), "public & <other>");
  EXPECT_EQ(dialplan.Bridge().Data().find(",,"), std::string::npos);
  EXPECT_NE(dialplan.Bridge().Data().back(), ',');
}

// The answer is written as text; the tree of nodes is the reference, down to
// every byte's escape and a value cut at a NUL.
TEST_F(fsxml_Dialplan, TextIsTheTreesPrinting) {
  std::string everyByte;
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
  const std::string hostile = everyByte + std::string(1, '\0') + "after the NUL";
  struct Case {
    const char* name;
    void (*set)(fsxml::Dialplan&, const std::string&);
  };
  const Case cases[] = {
      {"defaults", [](fsxml::Dialplan&, const std::string&) {}},
      {"texts",
       [](fsxml::Dialplan& d, const std::string& t) {
         d.SetGroup(t);
         d.SetControllerId(t);
         d.SetSnapshotUrl(t);
         d.SetOriginatingUserAgent(t);
         d.SetRingback(t);
       }},
      {"switches",
       [](fsxml::Dialplan& d, const std::string&) {
         d.SetPreAnswer(true);
         d.SetMediaMode(fsxml::kMediaProxy);
         d.SetCallTimeout(30);
         d.SetPushOnly(true);
         d.SetEarlyMediaMode(fsxml::kEarlyMediaAudio);
         d.SetCallType(fsxml::kCallTypeDoorbell);
       }},
      {"broadcast bridge",
       [](fsxml::Dialplan& d, const std::string& t) {
         d.SetBroadcast(true);
         d.SetMediaMode(fsxml::kMediaBypass);
         d.SetRingType(fsxml::kRingSequential);
         d.SetSecureMedia(true);
         d.SetCallerDisplayName(t);
         d.SetFullFrom(t);
         auto target = fsxml::BridgeTarget::ForRegisteredContact("a@10.0.0.1");
         target.SetDisplayName(t);
         d.AppendTarget(target);
         d.AppendTarget(fsxml::BridgeTarget::ForRegisteredContact("b@10.0.0.1"));
       }},
  };
  for (const std::string& context : {std::string("default"), hostile}) {
    for (const Case& c : cases) {
      fsxml::Dialplan dialplan(context);
      c.set(dialplan, hostile);
      const std::string text = dialplan.OuterXml();
      EXPECT_EQ(text, dialplan.ToXml()->OuterXml()) << c.name;
      EXPECT_TRUE(fsxml_test::ParseBack(text)) << c.name;
    }
  }
}

}  // namespace
