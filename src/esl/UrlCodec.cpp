/*
 * Percent-encodes and decodes text byte by byte. Encoding escapes every byte outside the chosen
 * alphabet as %XX in upper-case hex; decoding turns each valid %XX back into its byte and copies
 * everything else unchanged.
 */
#include "esl/UrlCodec.h"

namespace esl {
namespace {

bool KeptAsIs(unsigned char c, UrlAlphabet kept) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
      c == '-')
    return true;
  // Beyond the shared letters, digits and "_.-", the FreeSWITCH alphabet also keeps ',' and '/',
  // and the unreserved one keeps '~'.
  return kept == UrlAlphabet::kFreeswitch ? c == ',' || c == '/' : c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UrlEncode(const std::string& text, UrlAlphabet kept) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptAsIs(c, kept)) {
      out += ch;
    } else {
      out += '%';
      // The high nibble comes first, so a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present: "%4" or a trailing "%" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace esl
