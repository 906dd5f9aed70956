/*
 * Checks the dialplan documents that Call produces for the DialplanTest home. It covers golden
 * documents for door-station, panel and mobile calls, and the early-media setting and where it
 * applies. It also covers the headers each kind of caller gets, routing to external devices at the
 * comm server and to residence controllers by extension, the not-found and empty-group answers,
 * and the URI codec. Tests change home fields such as commserver, strict and settings before
 * calling. They compare either whole documents against fixtures or single set and bridge actions.
 */
#include "fsconfig/dialplan_keeper.h"

#include <gtest/gtest.h>

#include <climits>

#include "support/Dialplan.h"

namespace fsconfig_test {
namespace {

// The block items that every trunk leg and every strict-security leg end with, as the expectations
// below build them.
constexpr char kSecure[] = "nolocal:rtp_secure_media=mandatory:AES_CM_128_HMAC_SHA1_80";

// A home at 192.168.1.20: two door stations, three panels (the garage's
// driver keeps it out of group calls), a mobile user and a hunt group.
class DialplanTest : public ::testing::Test {
 protected:
  // home is declared before the Panel references, so it already exists when these initialisers
  // call AddPanel.
  DialplanTest()
      : frontDoor(home.AddPanel(20, "frontdoor", "Front Door", true)),
        hall(home.AddPanel(21, "1234", "Hall`Panel")),
        kitchen(home.AddPanel(22, "kitchen", "Kitchen, Main")),
        garage(home.AddPanel(23, "garage", "Garage")),
        backDoor(home.AddPanel(24, "backdoor", "Back Door", true)) {
    garage.first = 1;
    ann = home.AddMobile("Ann", "ann@example.com");
    // The members include both door stations and the garage, which group calls skip. The space in
    // the group name is why requests ask for Front%20Door.
    home.AddGroup("Front Door", {24, 21, 22, 23, ann->Id(), 20}, /*hunt=*/true);
  }

  Home home;
  Panel& frontDoor;
  Panel& hall;
  Panel& kitchen;
  Panel& garage;
  Panel& backDoor;
  SharedExSipDevice ann;
};

TEST_F(DialplanTest, DoorStationCallsHuntGroup) {
  Request request{"frontdoor", "Front%20Door"};
  request.userAgent = "Quorvane-DS/1.0 (door)";
  request.snapshotUrl = "https://storage.example.com/snap/20.jpg?size=640,480&sig=a%2Fb";
  ExpectGolden(Call(home, request), "dialplan_door_hunt.xml");
}

// Beside a stock FreeSWITCH a door station's group calls ignore the panels'
// early media and ring the door station instead; with the default the
// documents are those of before the setting.
TEST_F(DialplanTest, DoorStationGroupCallsFollowTheEarlyMediaSetting) {
  struct Case {
    FreeswitchEarlyMedia setting;
    const char* group;
    const char* fixture;
  };
  // The broadcast hunt fixture is the same file DoorStationCallsHuntGroup uses, so the default
  // setting reproduces that document.
  const Case cases[] = {
      {FreeswitchEarlyMedia::kBroadcast, "Front%20Door", "dialplan_door_hunt.xml"},
      {FreeswitchEarlyMedia::kBroadcast, "All", "dialplan_door_all.xml"},
      {FreeswitchEarlyMedia::kStock, "Front%20Door", "dialplan_door_hunt_stock.xml"},
      {FreeswitchEarlyMedia::kStock, "All", "dialplan_door_all_stock.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    home.settings.earlyMedia = c.setting;
    Request request{"frontdoor", c.group};
    request.userAgent = "Quorvane-DS/1.0 (door)";
    request.snapshotUrl = "https://storage.example.com/snap/20.jpg?size=640,480&sig=a%2Fb";
    ExpectGolden(Call(home, request), c.fixture);
  }
}

// Only a door station's group calls change: its device and residence calls,
// and every call of anyone else, stay as they are.
TEST_F(DialplanTest, StockEarlyMediaChangesNothingElse) {
  home.commserver.mode = Server;
  home.commserver.controllers = {{"Smith", "10.0.0.9", 12, "Front Door"}};
  const Request requests[] = {
      {"frontdoor", "kitchen"},       {"frontdoor", "12"},         {"1234", "All"}, {"1234", "Front%20Door"},
      {"someone", "All", "10.9.9.9"}, {"1234", "ann.example.com"},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.fromUser + " calls " + request.toUser);
    home.settings.earlyMedia = FreeswitchEarlyMedia::kBroadcast;
    const std::string broadcast = Call(home, request);
    home.settings.earlyMedia = FreeswitchEarlyMedia::kStock;
    EXPECT_EQ(Call(home, request), broadcast);
  }
}

TEST(EarlyMediaSetting, ReadsItsTwoValuesAndRefusesOthers) {
  EXPECT_EQ(ParseFreeswitchEarlyMedia("broadcast"), FreeswitchEarlyMedia::kBroadcast);
  // An empty value takes the default. Matching is exact, so different case or a trailing space is
  // refused.
  EXPECT_EQ(ParseFreeswitchEarlyMedia(""), FreeswitchEarlyMedia::kBroadcast);
  EXPECT_EQ(ParseFreeswitchEarlyMedia("stock"), FreeswitchEarlyMedia::kStock);
  for (const char* bad : {"Stock", "stock ", "true", "none"}) {
    EXPECT_EQ(ParseFreeswitchEarlyMedia(bad), std::nullopt) << bad;
  }
}

// "All" rings every device but door stations, excluded ones and the caller,
// all at once.
TEST_F(DialplanTest, PanelCallsAll) {
  kitchen.deviceFlag = false;
  ExpectGolden(Call(home, {"kitchen", "All"}), "dialplan_panel_all.xml");
  // A caller from elsewhere with a member's name, in other letters, does not
  // ring that member either.
  const std::string bridge = BridgeOf(Call(home, {"KITCHEN", "All", "10.0.0.5"}));
  EXPECT_EQ(bridge.find("kitchen@"), std::string::npos) << bridge;
  EXPECT_NE(bridge.find("1234@"), std::string::npos) << bridge;
}

TEST_F(DialplanTest, CallProfileFollowsTheCaller) {
  home.AddMobile("Carl", "carl@example.com");
  home.AddExternal("Gate", "gate@10.0.0.77", /*doorStation=*/true);
  home.AddExternal("Desk", "desk@10.0.0.78");
  struct Case {
    const char* caller;
    std::string fromUser;
    std::string fromHost;
    std::optional<std::string> earlyMedia;
    bool broadcast;
    const char* callType;
    std::string trunkBlock;
  };
  // Door stations get sendvideo and device-flagged panels get sendaudio, both with
  // ignore_early_media. Mobile and external devices get none and no ignore_early_media. An unknown
  // residence caller gets no header at all, yet its trunk leg carries X-Early-Media=none rather
  // than pnonly.
  const Case cases[] = {
      {"door station", "frontdoor", "192.168.1.20", "sendvideo", true, "doorbell",
       "sip_h_X-Early-Media=sendvideo,"},
      {"panel with device flag", "1234", "192.168.1.20", "sendaudio", true, "pa",
       "sip_h_X-QV-Connection=pnonly,"},
      {"mobile user", "carl.example.com", "192.168.1.20", "none", false, "p2p",
       "sip_h_X-QV-Connection=pnonly,"},
      {"external door station", "gate", "10.0.0.77", "sendvideo", true, "doorbell",
       "sip_h_X-Early-Media=sendvideo,"},
      {"external device", "desk", "10.0.0.78", "none", false, "p2p", "sip_h_X-QV-Connection=pnonly,"},
      {"residence", "someone", "10.9.9.9", std::nullopt, false, "p2p", "sip_h_X-Early-Media=none,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    const std::string text = Call(home, {c.fromUser, "Front%20Door", c.fromHost});
    EXPECT_EQ(SetOf(text, "sip_h_X-Early-Media"), c.earlyMedia);
    EXPECT_EQ(SetOf(text, "ignore_early_media").has_value(), c.broadcast);
    EXPECT_EQ(SetOf(text, "sip_h_X-QV-Call-Type"), c.callType);
    EXPECT_FALSE(SetOf(text, "bypass_media") || SetOf(text, "proxy_media"));
    // The trunk leg for the group's mobile user: leg_timeout of 10, the caller's header, the
    // user's SIP URI as the group, kSecure, then the encoded group name at the if-trunk gateway.
    const std::string trunk = "[leg_timeout=10," + c.trunkBlock + "sip_h_X-QV-Group=sip:ann@example.com," +
                              kSecure + "]sofia/gateway/if-trunk/Front%20Door";
    EXPECT_NE(BridgeOf(text).find(trunk), std::string::npos) << BridgeOf(text);
  }
}

TEST_F(DialplanTest, PanelCallsMobileDevice) {
  ExpectGolden(Call(home, {"1234", "ann.example.com", "192.168.1.20", "10.0.0.5"}),
               "dialplan_device_mobile.xml");
}

// A mobile caller finds an external device by its user name alone.
TEST_F(DialplanTest, MobileCallsExternalMobileByUserName) {
  home.AddExternal("Bob", "bob.example.com@192.168.1.20", false, /*mobile=*/true);
  ExpectGolden(Call(home, {"ann.example.com", "bob.example.com", "192.168.1.20", "cloud.example.com"}),
               "dialplan_external_mobile.xml");
  // Anyone else needs the whole address.
  EXPECT_EQ(Call(home, {"1234", "bob.example.com", "192.168.1.20", "cloud.example.com"}), kNotFound);
}

TEST_F(DialplanTest, ExternalCalleeAtTheCommServer) {
  home.commserver.mode = Client;
  home.commserver.address = "192.0.2.7";
  home.AddExternal("Lobby", "lobby@192.0.2.7");
  const Request request{"1234", "lobby", "192.168.1.20", "192.0.2.7"};
  const std::string relaxed = Call(home, request);
  ExpectGolden(relaxed, "dialplan_commserver.xml");

  // Strict security changes the leg only.
  home.strict = true;
  // Only the bridge, the last action, differs: its data becomes a TLS leg to port 5083 that
  // carries kSecure.
  Actions strict = ActionsOf(Call(home, request));
  Actions expected = ActionsOf(relaxed);
  // Asserted, because back() needs at least one action.
  ASSERT_FALSE(expected.empty());
  expected.back().second =
      "{sip_invite_full_from=\"Hall - Panel\" <sip:1234@192.168.1.20>}"
      "[sip_invite_full_to=\"External - Lobby\" <sip:lobby@192.0.2.7>," +
      std::string(kSecure) + "]sofia/commserver/lobby@192.0.2.7:5083;transport=tls";
  EXPECT_EQ(strict, expected);
}

// In server mode an extension of a residence controller wins over a device
// and a group of the same name.
TEST_F(DialplanTest, ResidenceControllerByExtension) {
  home.commserver.mode = Server;
  home.commserver.controllers = {{"Jones", "10.0.0.8", 14, "All"}, {"Smith", "10.0.0.9", 12, "Front Door"}};
  home.AddPanel(30, "12", "Twelve");
  home.AddGroup("12", {21});
  ExpectGolden(Call(home, {"frontdoor", "12"}), "dialplan_residence.xml");

  home.strict = true;
  // Strict security sends the residence leg over TLS, with kSecure and the caller's From header.
  EXPECT_EQ(BridgeOf(Call(home, {"1234", "12"})),
            "{sip_invite_full_from=\"Hall - Panel\" <sip:1234@192.168.1.20>}[" + std::string(kSecure) +
                "]sofia/gateway/Smith/Front%20Door;transport=tls");
}

TEST_F(DialplanTest, ResidenceExtensionRules) {
  struct Case {
    const char* name;
    CommserverMode mode;
    std::string toUser;
    int extension;
    bool residence;
  };
  // Leading digits are enough, and only server mode matches. No digits or an empty user never
  // match extension 0. A number too big for int matches neither INT_MAX nor 0.
  const Case cases[] = {
      {"leading digits", Server, "12abc", 12, true},
      {"not in server mode", Client, "12", 12, false},
      {"no digits never match extension 0", Server, "All", 0, false},
      {"empty user never matches extension 0", Server, "", 0, false},
      {"overflow is 0, not clamped", Server, "99999999999", INT_MAX, false},
      {"overflow never matches extension 0", Server, "99999999999", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.commserver.mode = c.mode;
    home.commserver.controllers = {{"Smith", "10.0.0.9", c.extension, "Family"}};
    // Routed means the bridge dials the controller's gateway.
    const bool routed =
        BridgeOf(Call(home, {"1234", c.toUser})).find("sofia/gateway/Smith/") != std::string::npos;
    EXPECT_EQ(routed, c.residence);
  }
}

TEST_F(DialplanTest, UnknownCalleeAndEmptyGroup) {
  EXPECT_EQ(Call(home, {"1234", "Nobody"}), kNotFound);
  EXPECT_EQ(Call(home, {"1234", ""}), kNotFound);
  // Every member skipped: a document without a bridge action.
  home.AddGroup("Doors", {20, 24, 23});
  const std::string text = Call(home, {"1234", "Doors"});
  ASSERT_NE(text, kNotFound);
  EXPECT_EQ(BridgeOf(text), "");
  // The document still sets call_timeout to 600, though nothing is bridged.
  EXPECT_EQ(SetOf(text, "call_timeout"), "600");
}

TEST(UriCodec, EncodesAllButUnreservedAndDecodesOnlyWellFormedEscapes) {
  // Letters, digits and -_.~ are kept. Everything else becomes % plus two uppercase hex digits,
  // for example space %20, slash %2F and plus %2B.
  EXPECT_EQ(dialplan_keeper::UriEncode("Front Door/1+2~a-b_c.d"), "Front%20Door%2F1%2B2~a-b_c.d");
  EXPECT_EQ(dialplan_keeper::UriEncode(""), "");
  // The length of 5 keeps the NUL in the string; each byte is encoded on its own.
  EXPECT_EQ(dialplan_keeper::UriEncode(std::string("a\0b\xC3\xA9", 5)), "a%00b%C3%A9");
  struct Case {
    std::string in;
    std::string out;
  };
  // Malformed escapes pass through unchanged and decoding resumes after them, so %4g%41 gives
  // %4gA. Lowercase hex is accepted, and %00 yields a NUL.
  for (const auto& c : {Case{"Front%20Door", "Front Door"}, Case{"%", "%"}, Case{"%4", "%4"},
                        Case{"a%zz", "a%zz"}, Case{"%4g%41", "%4gA"}, Case{"100%", "100%"},
                        Case{"%c3%A9", "\xC3\xA9"}, Case{"%00", std::string(1, '\0')}, Case{"", ""}}) {
    EXPECT_EQ(dialplan_keeper::UriDecode(c.in), c.out) << c.in;
  }
  const std::string bytes = [] {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    return all;
  }();
  // All 256 byte values survive an encode followed by a decode.
  EXPECT_EQ(dialplan_keeper::UriDecode(dialplan_keeper::UriEncode(bytes)), bytes);
}

}  // namespace
}  // namespace fsconfig_test
