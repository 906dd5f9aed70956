#include "fsconfig/DialplanText.h"

#include <algorithm>

namespace qv_videointercom {
namespace {

bool IsBridgeSyntax(char c) {
  switch (c) {
    case '$':
    case '{':
    case '}':
    case '[':
    case ']':
    case ',':
    case '|':
    case '\\':  // escapes the separator after it inside variable blocks
      return true;
    default:
      return false;
  }
}

// ":_:" splits an enterprise originate into separate legs. No "_" may touch
// a ":", inside the text or (as in "sip:" + text) at its edges: every run of
// "_" next to a ":" goes.
std::string WithoutUnderscoresAtColons(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '_') {
      out += text[i++];
      continue;
    }
    const std::size_t end = std::min(text.find_first_not_of('_', i), text.size());
    const bool touchesColon = (i > 0 && text[i - 1] == ':') || (end < text.size() && text[end] == ':');
    if (!touchesColon) out.append(text, i, end - i);
    i = end;
  }
  return out;
}

}  // namespace

std::string StripExpansions(std::string_view text) {
  std::string out(text);
  out.erase(std::remove(out.begin(), out.end(), '$'), out.end());
  return out;
}

std::string StripBridgeSyntax(std::string_view text) {
  std::string out(text);
  out.erase(std::remove_if(out.begin(), out.end(), IsBridgeSyntax), out.end());
  // A quote opens a quoted value inside variable blocks and would swallow the
  // separators after it; names keep their apostrophe as the typographic one.
  for (std::size_t at = out.find('\''); at != std::string::npos; at = out.find('\'', at + 3)) {
    out.replace(at, 1, "\u2019");
  }
  if (out.find('_') == std::string::npos || out.find(':') == std::string::npos) return out;
  return WithoutUnderscoresAtColons(out);
}

}  // namespace qv_videointercom
