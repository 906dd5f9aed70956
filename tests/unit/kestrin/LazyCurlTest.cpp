// The on-demand libcurl: its own percent-coding must match libcurl's, and
// calls must reach the real library once it is loaded.

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// Member initializers run in declaration order, so library is opened before the dlsym calls read
// it. RTLD_LOCAL keeps the loaded library's symbols out of global lookup, so the curl_* names
// called directly in this file stay with the program's own versions.
struct Real {
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  decltype(&curl_easy_escape) escape =
      reinterpret_cast<decltype(escape)>(::dlsym(library, "curl_easy_escape"));
  decltype(&curl_easy_unescape) unescape =
      reinterpret_cast<decltype(unescape)>(::dlsym(library, "curl_easy_unescape"));
  decltype(&curl_free) free = reinterpret_cast<decltype(free)>(::dlsym(library, "curl_free"));
};

// Copies the result and frees the buffer with the free of the library that allocated it. A
// negative length means the text is NUL-terminated. Otherwise exactly that many bytes are copied,
// which keeps NULs that unescaping can produce. A null result becomes "(null)", so two nulls
// compare equal and one null alone shows as a difference.
std::string Take(char* text, void (*release)(void*), int length = -1) {
  if (!text) return "(null)";
  std::string copy = length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
  release(text);
  return copy;
}

TEST(kestrin_LazyCurl, PercentCodingAsLibcurl) {
  Real real;
  ASSERT_TRUE(real.escape && real.unescape && real.free);
  const std::string texts[] = {"",
                               "plain-Text_1.2~3",
                               "a b/c?d=e&f#g%h+i",
                               "sip:ann@192.168.1.20;transport=tcp",
                               std::string("nul\0inside", 10),
                               "\xc3\xa9t\xc3\xa9 \xff\x80",
                               "%41%4a%4A%zz%4%%",
                               "%",
                               "%2",
                               "end%41"};
  for (const std::string& text : texts) {
    // A length of 0 makes libcurl measure the text with strlen. For a text holding a NUL, that
    // would cut it at the NUL, so that case is skipped.
    for (int length : {static_cast<int>(text.size()), 0}) {
      if (length == 0 && text.find('\0') != std::string::npos) continue;
      EXPECT_EQ(Take(curl_easy_escape(nullptr, text.data(), length), curl_free),
                Take(real.escape(nullptr, text.data(), length), real.free))
          << text << " / " << length;
      // Both start at -1, so a side that never writes the output length shows as a mismatch.
      int ours = -1, theirs = -1;
      char* a = curl_easy_unescape(nullptr, text.data(), length, &ours);
      char* b = real.unescape(nullptr, text.data(), length, &theirs);
      EXPECT_EQ(ours, theirs) << text;
      EXPECT_EQ(Take(a, curl_free, ours), Take(b, real.free, theirs)) << text << " / " << length;
    }
  }
  // A negative length is refused with null, not read as a NUL-terminated text.
  EXPECT_EQ(curl_easy_escape(nullptr, "x", -1), nullptr);
  EXPECT_EQ(curl_easy_unescape(nullptr, "x", -1, nullptr), nullptr);
}

TEST(kestrin_LazyCurl, CallsReachLibcurl) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  // The deleter frees the handle even when an ASSERT leaves the test early.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  ASSERT_TRUE(curl);
  // One option of each kind: a number, a text, a function, a file offset.
  EXPECT_EQ(curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  // Reading /dev/null transfers nothing, so perform succeeds without any network.
  EXPECT_EQ(curl_easy_setopt(curl.get(), CURLOPT_URL, "file:///dev/null"), CURLE_OK);
  // The lambda captures nothing, so it converts to the plain function pointer libcurl needs.
  // Returning size * count tells libcurl that every byte was taken; a smaller value would end the
  // transfer with a write error.
  const curl_write_callback discard = [](char*, size_t size, size_t count, void*) { return size * count; };
  EXPECT_EQ(curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard), CURLE_OK);
  // setopt is variadic, and the _LARGE option reads a curl_off_t, so the cast fixes the argument's
  // type. 1 << 40 is 1 TiB.
  EXPECT_EQ(curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1) << 40),
            CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "file"), CURLE_OK);
  EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
  char* url = nullptr;
  // The effective URL string belongs to the handle and is not freed here.
  ASSERT_EQ(curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
  EXPECT_STREQ(url, "file:///dev/null");
  EXPECT_STREQ(curl_easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  ASSERT_EQ(curl_url_set(parsed.get(), CURLUPART_URL, "https://example.test/a", 0), CURLUE_OK);
  char* port = nullptr;
  // CURLU_DEFAULT_PORT makes the URL API report the scheme's default when the URL gives no port:
  // 443 for https.
  ASSERT_EQ(curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT), CURLUE_OK);
  EXPECT_STREQ(port, "443");
  // Strings from curl_url_get are allocated by libcurl and released with curl_free.
  curl_free(port);
}

}  // namespace
