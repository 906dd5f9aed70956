// libcurl, loaded the first time a transfer needs it. Linked into each
// library that uses curl in place of libcurl itself (its definitions are
// hidden, so each library's calls land here): libcurl and the score of
// libraries it pulls in (TLS, Kerberos, LDAP, SSH, HTTP/2...) take about
// 1.5 MB resident on the controller from the moment they are mapped, while
// most homes reach the cloud or upload a picture rarely, if at all.
// Percent-encoding, which the dialplan does on every lookup, is done here
// without loading anything.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
};

template <typename Function>
bool Resolve(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(::dlsym(library, name));
  return *function != nullptr;
}

// Null when libcurl cannot be loaded: every call then fails as libcurl's
// own do when it cannot start.
const Curl* Load() {
  static const Curl* const curl = []() -> const Curl* {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static Curl loaded;
    const bool complete = Resolve(library, "curl_global_init", &loaded.global_init) &&
                          Resolve(library, "curl_easy_init", &loaded.easy_init) &&
                          Resolve(library, "curl_easy_setopt", &loaded.easy_setopt) &&
                          Resolve(library, "curl_easy_getinfo", &loaded.easy_getinfo) &&
                          Resolve(library, "curl_easy_perform", &loaded.easy_perform) &&
                          Resolve(library, "curl_easy_cleanup", &loaded.easy_cleanup) &&
                          Resolve(library, "curl_easy_strerror", &loaded.easy_strerror) &&
                          Resolve(library, "curl_slist_append", &loaded.slist_append) &&
                          Resolve(library, "curl_slist_free_all", &loaded.slist_free_all) &&
                          Resolve(library, "curl_url", &loaded.url) &&
                          Resolve(library, "curl_url_cleanup", &loaded.url_cleanup) &&
                          Resolve(library, "curl_url_get", &loaded.url_get) &&
                          Resolve(library, "curl_url_set", &loaded.url_set);
    return complete ? &loaded : nullptr;
  }();
  return curl;
}

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// C linkage: a definition that strays from curl.h's declaration is an error,
// not a C++ overload nobody calls.
extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl* curl = Load();
  return curl ? curl->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Curl* curl = Load();
  return curl ? curl->easy_init() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Curl* curl = Load();
  if (!curl) return CURLE_FAILED_INIT;
  // The option's number tells the type of its one argument.
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl->easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl->easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    result = curl->easy_setopt(handle, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl->easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    result = curl->easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Curl* curl = Load();
  if (!curl) return CURLE_FAILED_INIT;
  // Every kind of information is returned through a pointer.
  va_list args;
  va_start(args, info);
  const CURLcode result = curl->easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  const Curl* curl = Load();
  return curl ? curl->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (!handle) return;
  if (const Curl* curl = Load()) curl->easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl* curl = Load();
  return curl ? curl->easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl* curl = Load();
  return curl ? curl->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (!list) return;
  if (const Curl* curl = Load()) curl->slist_free_all(list);
}

CURLU* curl_url() {
  const Curl* curl = Load();
  return curl ? curl->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (!url) return;
  if (const Curl* curl = Load()) curl->url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  const Curl* curl = Load();
  return curl ? curl->url_get(url, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const Curl* curl = Load();
  return curl ? curl->url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

// libcurl allocates with malloc unless told otherwise (nothing here does),
// so what it returns and what the two below return are freed alike.
void curl_free(void* pointer) {
  std::free(pointer);
}

// As libcurl: every byte but the unreserved ones as %XX, length 0 meaning
// up to the terminating zero.
char* curl_easy_escape(CURL*, const char* text, int length) {
  if (length < 0) return nullptr;
  const std::size_t size = length ? static_cast<std::size_t>(length) : std::strlen(text);
  char* out = static_cast<char*>(std::malloc(3 * size + 1));
  if (!out) return nullptr;
  static const char kDigits[] = "0123456789ABCDEF";
  char* end = out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (Unreserved(c)) {
      *end++ = static_cast<char>(c);
    } else {
      *end++ = '%';
      *end++ = kDigits[c >> 4];
      *end++ = kDigits[c & 0xf];
    }
  }
  *end = '\0';
  return out;
}

// As libcurl: %XX with two hexadecimal digits decoded, anything else kept.
char* curl_easy_unescape(CURL*, const char* text, int length, int* outLength) {
  if (length < 0) return nullptr;
  const std::size_t size = length ? static_cast<std::size_t>(length) : std::strlen(text);
  char* out = static_cast<char*>(std::malloc(size + 1));
  if (!out) return nullptr;
  std::size_t written = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < size) {
      const int high = HexValue(static_cast<unsigned char>(text[i + 1]));
      const int low = HexValue(static_cast<unsigned char>(text[i + 2]));
      if (high >= 0 && low >= 0) {
        out[written++] = static_cast<char>(high << 4 | low);
        i += 2;
        continue;
      }
    }
    out[written++] = static_cast<char>(c);
  }
  out[written] = '\0';
  if (outLength) *outLength = static_cast<int>(written);
  return out;
}

}  // extern "C"
