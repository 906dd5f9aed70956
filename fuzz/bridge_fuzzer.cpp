// Outside text (names, addresses, e-mails, trunk users) neutralised and
// placed into the data of a bridge the way the dialplan builds it. Whatever
// the text, the data has the syntax of the same bridge built from plain
// words: no "${" but the legs' own, no extra leg or variable, no quote or
// escape. The first byte picks the options; the rest is one text per line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "fsconfig/DialplanText.h"
#include "fsxml/ApplicationBridge.h"
#include "fsxml/BridgeTarget.h"

namespace {

using qv_videointercom::StripBridgeSyntax;

enum Text { kCalleeName, kCalleeAor, kTrunkUser, kGroup, kCallerName, kCallerAor, kGatewayName, kTextCount };

std::string Uri(const std::string& aor) {
  return "<sip:" + aor + ">";
}

std::string FullHeader(const std::string& name, const std::string& aor) {
  return "\"" + name + "\" " + Uri(aor);
}

// The bridge data for |texts|, already neutralised.
std::string Render(unsigned options, const std::vector<std::string>& texts) {
  fsxml::ApplicationBridge bridge;
  if (options & 1) bridge.SetRingType(fsxml::kRingSequential);
  if (options & 2) {
    bridge.SetDisplayName(texts[kCallerName]);
    bridge.SetFullFrom(FullHeader(texts[kCallerName], texts[kCallerAor]));
  }
  if (options & 4) bridge.SetRingback("%(2000,4000,440,480)");
  const unsigned legs = 1 + ((options >> 3) & 3);
  for (unsigned i = 0; i < legs; ++i) {
    fsxml::BridgeTarget leg;
    switch ((options >> (5 + i)) & 1) {
      case 0:
        leg = fsxml::BridgeTarget::ForRegisteredContact(texts[kCalleeAor]);
        leg.SetFullTo(FullHeader(texts[kCalleeName], texts[kCalleeAor]));
        if (i == 0) leg.SetDisplayName(texts[kCalleeName]);
        break;
      default:
        leg = fsxml::BridgeTarget::ForGateway(texts[kGatewayName], texts[kTrunkUser]);
        leg.SetSecureMedia(true);
        leg.SetGroup(texts[kGroup]);
        leg.SetFullFrom(FullHeader(texts[kCallerName], texts[kCallerAor]));
        break;
    }
    leg.SetEarlyMediaMode(static_cast<std::int32_t>(i % 4));
    leg.SetPushOnly(i == 1);
    bridge.AppendTarget(leg);
  }
  return bridge.Render();
}

// What FreeSWITCH reads as syntax in bridge data, in order.
std::string Syntax(const std::string& data) {
  std::string syntax;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '$' || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == '|' || c == '\\' ||
        c == '\'') {
      syntax += c;
    } else if (data.compare(i, 3, ":_:") == 0) {
      syntax += "<:_:>";
    }
  }
  return syntax;
}

// Legs outside every block, and "${" anywhere.
void Count(const std::string& data, int* legs, int* expansions) {
  int depth = 0;
  *legs = 1;
  *expansions = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '$' && i + 1 < data.size() && data[i + 1] == '{') ++*expansions;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && depth > 0) --depth;
    if (depth == 0 && (c == ',' || c == '|' || data.compare(i, 3, ":_:") == 0)) ++*legs;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned options = data[0];
  std::vector<std::string> raw = fuzzing::Fields(fuzzing::Text(data + 1, size - 1), '\n');
  raw.resize(kTextCount);

  std::vector<std::string> texts;
  std::vector<std::string> words;  // the same bridge from plain words
  for (const std::string& text : raw) {
    texts.push_back(StripBridgeSyntax(text));
    words.push_back(texts.back().empty() ? "" : "w");
    if (StripBridgeSyntax(texts.back()) != texts.back())
      fuzzing::Fail("neutralised text changes again: " + text);
  }
  const std::string bridge = Render(options, texts);
  const std::string plain = Render(options, words);
  if (Syntax(bridge) != Syntax(plain))
    fuzzing::Fail("outside text added bridge syntax:\n" + bridge + "\nplain words give\n" + plain);

  int legs = 0;
  int expansions = 0;
  Count(bridge, &legs, &expansions);
  int plainLegs = 0;
  int plainExpansions = 0;
  Count(plain, &plainLegs, &plainExpansions);
  if (legs != plainLegs) fuzzing::Fail("an extra leg:\n" + bridge);
  if (expansions != plainExpansions) fuzzing::Fail("an expansion of outside text:\n" + bridge);

  if (qv_videointercom::StripExpansions(fuzzing::Text(data, size)).find('$') != std::string::npos)
    fuzzing::Fail("a \"$\" left for a set action");
  return 0;
}
