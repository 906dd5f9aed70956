#include "fsconfig/DialplanText.h"

namespace qv_videointercom {
namespace {

std::string Without(std::string_view text, std::string_view removed) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (removed.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace

std::string StripExpansions(std::string_view text) {
  return Without(text, "$");
}

std::string StripBridgeSyntax(std::string_view text) {
  const std::string kept = Without(text, "${}[],|");
  // ":_:" splits an enterprise originate into separate legs. No "_" may
  // touch a ":", inside the text or (as in "sip:" + text) at its edges:
  // every run of "_" next to a ":" goes.
  std::string out;
  out.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size();) {
    if (kept[i] != '_') {
      out += kept[i++];
      continue;
    }
    const std::size_t end = kept.find_first_not_of('_', i);
    const std::size_t stop = end == std::string::npos ? kept.size() : end;
    const bool touchesColon = (i > 0 && kept[i - 1] == ':') || (stop < kept.size() && kept[stop] == ':');
    if (!touchesColon) out.append(kept, i, stop - i);
    i = stop;
  }
  return out;
}

}  // namespace qv_videointercom
