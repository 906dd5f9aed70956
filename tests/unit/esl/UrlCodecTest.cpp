// The one percent-codec: the URI alphabet must code as libcurl does, the
// FreeSWITCH alphabet as FreeSWITCH writes, and both decode alike.

#include "esl/UrlCodec.h"

#include <curl/curl.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Takes a string that libcurl allocated, copies it and frees it with curl_free. The explicit
// length is needed for unescaped output, which may contain NUL bytes. A null result is turned into
// "(null)" so that a failed call shows as a mismatch.
std::string Curl(char* text, int length = -1) {
  if (!text) return "(null)";
  std::string copy = length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
  curl_free(text);
  return copy;
}

TEST(esl_UrlCodec, UriAlphabetAndDecodingAsLibcurl) {
  // Includes an embedded NUL, bytes that are not valid UTF-8, and broken or cut-off percent
  // escapes, where decoding must match libcurl byte for byte.
  const std::string texts[] = {"",
                               "plain-Text_1.2~3",
                               "a b/c?d=e&f#g%h+i,j",
                               "sip:ann@192.168.1.20;transport=tcp",
                               std::string("nul\0inside", 10),
                               "\xc3\xa9t\xc3\xa9 \xff\x80",
                               "%41%4a%4A%zz%4%%",
                               "%",
                               "%2",
                               "end%41"};
  for (const std::string& text : texts) {
    const int length = static_cast<int>(text.size());
    if (length == 0) continue;  // libcurl reads a length of 0 as "up to the NUL"
    EXPECT_EQ(esl::UrlEncode(text, esl::UrlAlphabet::kUnreserved),
              Curl(curl_easy_escape(nullptr, text.data(), length)))
        << text;
    // libcurl reports the decoded length here, so embedded NULs survive the comparison.
    int decoded = -1;
    char* out = curl_easy_unescape(nullptr, text.data(), length, &decoded);
    EXPECT_EQ(esl::UrlDecode(text), Curl(out, decoded)) << text;
  }
  // The empty string is checked directly, since it is skipped in the loop above.
  EXPECT_EQ(esl::UrlEncode("", esl::UrlAlphabet::kUnreserved), "");
}

TEST(esl_UrlCodec, FreeswitchAlphabet) {
  // In this alphabet '/' and ',' stay as they are, space becomes %20, '~', '+' and '%' are
  // escaped, and hex digits are uppercase.
  EXPECT_EQ(esl::UrlEncode("a b/c,d~e+f%"), "a%20b/c,d%7Ee%2Bf%25");
  EXPECT_EQ(esl::UrlEncode(std::string("\0\xff", 2)), "%00%FF");
  // Decoding leaves '+' as it is, accepts both hex cases and keeps a lone trailing '%'.
  EXPECT_EQ(esl::UrlDecode("a+b%2c%2C%"), "a+b,,%");
}

}  // namespace
