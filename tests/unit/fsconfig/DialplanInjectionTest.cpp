// Text from outside never reaches FreeSWITCH as an expansion or as a leg of
// its own: with hostile names, user agents, e-mails, group names and URLs,
// set actions hold no "$" and the bridge has exactly the legs of the world,
// each well formed.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

#include "fsconfig/DialplanText.h"
#include "support/Dialplan.h"

namespace fsconfig_test {
namespace {

// Every character FreeSWITCH gives a meaning in action data, and some that
// look like it.
constexpr char kAlphabet[] = "${}[],|:_^'\"\\()<>@%=;&/. aZ9-`\n";

class Hostile {
 public:
  explicit Hostile(unsigned seed) : random_(seed) {}
  std::string Text() {
    std::uniform_int_distribution<int> length(0, 10);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string text;
    for (int i = length(random_); i > 0; --i) text += kAlphabet[pick(random_)];
    // Favour the sequences that open an expansion or a leg.
    static const char* kSeeds[] = {"${system(id)}", "$${domain}", ":_:", "],user/9", "}|[", "${", "\\", ""};
    std::uniform_int_distribution<std::size_t> seed(0, std::size(kSeeds) - 1);
    text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(random_), kSeeds[seed(random_)]);
    return text;
  }
  bool Coin() { return std::bernoulli_distribution(0.5)(random_); }

 private:
  std::mt19937 random_;
};

bool HasAny(const std::string& text, const char* characters) {
  return text.find_first_of(characters) != std::string::npos;
}

// A full To or From header of a leg's block that has a display name quotes
// it whole: a quote inside the name would end it early.
void ExpectWellQuotedHeaders(const std::string& block) {
  std::size_t start = 0;
  while (start <= block.size()) {
    const std::size_t end = std::min(block.find(',', start), block.size());
    const std::string item = block.substr(start, end - start);
    for (const char* name : {"sip_invite_full_to=", "sip_invite_full_from="}) {
      if (item.rfind(name, 0) != 0) continue;
      const std::string header = item.substr(std::strlen(name));
      if (header.empty() || header.front() != '"') continue;
      EXPECT_EQ(header.find('"', 1), header.find("\" <sip:")) << block;
    }
    start = end + 1;
  }
}

// Walks bridge data as FreeSWITCH's originate does and counts its legs;
// fails the test on anything but our own structure.
std::size_t CountLegs(const std::string& data) {
  EXPECT_EQ(data.find(":_:"), std::string::npos) << data;
  // A backslash would escape the separator after it and swallow the next
  // item or leg; quotes would change what a block item means.
  EXPECT_FALSE(HasAny(data, "\\'")) << data;
  std::size_t at = 0;
  if (!data.empty() && data[0] == '{') {
    const std::size_t end = data.find('}');
    EXPECT_NE(end, std::string::npos) << data;
    if (end == std::string::npos) return 0;
    EXPECT_FALSE(HasAny(data.substr(1, end - 1), "{[]$|")) << data;
    at = end + 1;
  }
  std::size_t legs = 0;
  while (at < data.size()) {
    ++legs;
    if (data[at] == '[') {
      const std::size_t end = data.find(']', at);
      EXPECT_NE(end, std::string::npos) << data;
      if (end == std::string::npos) return legs;
      EXPECT_FALSE(HasAny(data.substr(at + 1, end - at - 1), "{}[$|")) << data;
      ExpectWellQuotedHeaders(data.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    const std::size_t next = data.find_first_of(",|", at);
    const std::string dial = data.substr(at, next == std::string::npos ? std::string::npos : next - at);
    static const std::string kContact = "${sofia_contact(";
    if (dial.rfind(kContact, 0) == 0) {
      const std::size_t close = dial.find(")}");
      EXPECT_NE(close, std::string::npos) << data;
      EXPECT_FALSE(HasAny(dial.substr(kContact.size(), close - kContact.size()), "{}[]$|,")) << data;
      EXPECT_TRUE(close + 2 == dial.size()) << data;
    } else {
      EXPECT_FALSE(HasAny(dial, "{}[]$")) << data;
    }
    if (next == std::string::npos) break;
    at = next + 1;
    EXPECT_LT(at, data.size()) << "trailing separator: " << data;
  }
  return legs;
}

// The document parses, no set action can expand anything, and the bridge
// has |legs| legs (0: no bridge action).
void ExpectSafe(const std::string& text, std::size_t legs) {
  ASSERT_NE(text, kNotFound);
  const Actions actions = ActionsOf(text);
  ASSERT_FALSE(actions.empty()) << text;
  std::size_t bridges = 0;
  for (const auto& [application, data] : actions) {
    if (application == "set") {
      EXPECT_EQ(data.find('$'), std::string::npos) << data;
    } else {
      ASSERT_EQ(application, "bridge");
      ++bridges;
      EXPECT_EQ(CountLegs(data), legs) << data;
    }
  }
  EXPECT_EQ(bridges, legs == 0 ? 0u : 1u);
}

TEST(DialplanInjection, HostileTextNeverExpandsOrAddsLegs) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Hostile hostile(seed);
    Home home;
    const std::string tail = hostile.Text();
    home.AddPanel(20, "ds" + tail, hostile.Text(), /*doorStation=*/true);
    home.AddPanel(21, "pa" + hostile.Text(), hostile.Text());
    home.AddPanel(22, "pb" + hostile.Text(), hostile.Text());
    auto mobile = home.AddMobile(hostile.Text(), "m" + hostile.Text() + "@" + hostile.Text());
    const std::string groupName = "g" + hostile.Text();
    ASSERT_TRUE(home.AddGroup(groupName, {20, 21, 22, mobile->Id()}, hostile.Coin()));
    home.controllerId = hostile.Text();

    Request request{"ds" + tail, hostile.Coin() ? dialplan_keeper::UriEncode(groupName) : groupName};
    request.userAgent = hostile.Text();
    request.snapshotUrl = hostile.Text();
    // Door station to group: two panels, and the mobile user's contact and trunk.
    if (request.toUser.find('%') == std::string::npos || request.toUser != groupName) {
      ExpectSafe(Call(home, request), 4);
    }
    // A caller nobody knows, to the same group.
    request.fromUser = hostile.Text();
    request.fromHost = hostile.Text();
    request.toUser = dialplan_keeper::UriEncode(groupName);
    ExpectSafe(Call(home, request), 4);
    // A panel to the mobile user: its contact and its trunk leg.
    request.fromUser = home.devices.FindById(21)->SipUser();
    request.fromHost = home.proxy;
    request.toUser = home.devices.FindById(mobile->Id())->SipUser();
    ExpectSafe(Call(home, request), 2);
    // An external device of hostile address, at the comm server or not.
    const std::string user = hostile.Text();
    const std::string host = "h" + hostile.Text();
    auto external = home.AddExternal(hostile.Text(), user + "@" + host, false, hostile.Coin());
    home.commserver.address = hostile.Coin() ? external->SipDomain() : std::string("192.0.2.7");
    home.strict = hostile.Coin();
    request.toUser = user;
    request.toHost = host;
    const bool viaCommserver = external->SipDomain() == home.commserver.address;
    ExpectSafe(Call(home, request), viaCommserver || !external->IsMobileUser() ? 1 : 2);
    // A residence controller of hostile name and group.
    home.commserver.mode = Server;
    home.commserver.controllers = {{hostile.Text(), "10.0.0.9", 7, hostile.Text()}};
    request.toUser = "7";
    ExpectSafe(Call(home, request), 1);
  }
}

TEST(DialplanText, OrdinaryTextPassesAndStructureGoes) {
  for (const char* ordinary : {"Hall - Panel", "\"Front Door\" <sip:frontdoor@192.168.1.20>",
                               "ann.example.com", "Quorvane-DS/1.0 (Linux; ARM)", "ann+home@example.com",
                               "Front%20Door", "Unidentified_Device_100001", "sip:a:b"}) {
    EXPECT_EQ(StripBridgeSyntax(ordinary), ordinary);
    EXPECT_EQ(StripExpansions(ordinary), ordinary);
  }
  EXPECT_EQ(StripExpansions("https://x.example/a?size=640,480&u=${system(id)}"),
            "https://x.example/a?size=640,480&u={system(id)}");
  EXPECT_EQ(StripBridgeSyntax("a${system(reboot)}],[x]user/9|b$${c}:_:d:_:_:e"),
            "asystem(reboot)xuser/9bc::d:::e");
  EXPECT_EQ(StripBridgeSyntax("_:a:__b__:c_d_"), ":a:b:c_d_");
  // Quotes and backslashes would change how FreeSWITCH splits a block.
  EXPECT_EQ(StripBridgeSyntax("O'Brien"), "O\u2019Brien");
  EXPECT_EQ(StripExpansions("O'Brien"), "O'Brien");
  EXPECT_EQ(StripBridgeSyntax("ann@example.com\\"), "ann@example.com");
}

}  // namespace
}  // namespace fsconfig_test
