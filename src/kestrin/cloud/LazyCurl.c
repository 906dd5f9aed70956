/* libcurl, loaded the first time a transfer needs it. Linked into each
 * library that uses curl in place of libcurl itself (its definitions are
 * hidden, so each library's calls land here): libcurl and the score of
 * libraries it pulls in (TLS, Kerberos, LDAP, SSH, HTTP/2...) take about
 * 1.5 MB resident on the controller from the moment they are mapped, while
 * most homes reach the cloud or upload a picture rarely, if at all.
 * Percent-encoding, which the dialplan does on every lookup, is done here
 * without loading anything.
 *
 * C, not C++: curl_easy_setopt and curl_easy_getinfo take an enum before
 * their variable arguments, which C++ leaves undefined for va_start. */

/* The type-checking macros of curl.h would stand in for the definitions. */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

struct Curl {
  CURLcode (*globalInit)(long);
  CURL* (*easyInit)(void);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easyPerform)(CURL*);
  void (*easyCleanup)(CURL*);
  const char* (*easyStrerror)(CURLcode);
  struct curl_slist* (*slistAppend)(struct curl_slist*, const char*);
  void (*slistFreeAll)(struct curl_slist*);
  CURLU* (*url)(void);
  void (*urlCleanup)(CURLU*);
  CURLUcode (*urlGet)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int);
};

static struct Curl g_loaded;
static const struct Curl* g_curl;
static pthread_once_t g_once = PTHREAD_ONCE_INIT;

static int Resolve(void* library, const char* name, void* function) {
  void* symbol = dlsym(library, name);
  /* POSIX: a function's address travels through void*. */
  memcpy(function, &symbol, sizeof symbol);
  return symbol != NULL;
}

static void LoadOnce(void) {
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  struct Curl* c = &g_loaded;
  if (Resolve(library, "curl_global_init", &c->globalInit) &&
      Resolve(library, "curl_easy_init", &c->easyInit) &&
      Resolve(library, "curl_easy_setopt", &c->easySetopt) &&
      Resolve(library, "curl_easy_getinfo", &c->easyGetinfo) &&
      Resolve(library, "curl_easy_perform", &c->easyPerform) &&
      Resolve(library, "curl_easy_cleanup", &c->easyCleanup) &&
      Resolve(library, "curl_easy_strerror", &c->easyStrerror) &&
      Resolve(library, "curl_slist_append", &c->slistAppend) &&
      Resolve(library, "curl_slist_free_all", &c->slistFreeAll) && Resolve(library, "curl_url", &c->url) &&
      Resolve(library, "curl_url_cleanup", &c->urlCleanup) && Resolve(library, "curl_url_get", &c->urlGet) &&
      Resolve(library, "curl_url_set", &c->urlSet))
    g_curl = c;
}

/* Null when libcurl cannot be loaded: every call then fails as libcurl's
 * own do when it cannot start. */
static const struct Curl* Load(void) {
  pthread_once(&g_once, LoadOnce);
  return g_curl;
}

CURLcode curl_global_init(long flags) {
  const struct Curl* curl = Load();
  return curl ? curl->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const struct Curl* curl = Load();
  return curl ? curl->easyInit() : NULL;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const struct Curl* curl = Load();
  if (!curl) return CURLE_FAILED_INIT;
  /* The option's number tells the type of its one argument. */
  va_list args;
  va_start(args, option);
  CURLcode result;
  /* curl_off_t is long on 64-bit systems only, hence the NOLINT. */
  if (option < CURLOPTTYPE_OBJECTPOINT) { /* NOLINT(bugprone-branch-clone) */
    result = curl->easySetopt(handle, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
    typedef void (*AnyFunction)(void);
    result = curl->easySetopt(handle, option, va_arg(args, AnyFunction));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = curl->easySetopt(handle, option, va_arg(args, curl_off_t));
  } else {
    /* Objects, texts, lists and blobs: a data pointer. */
    result = curl->easySetopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const struct Curl* curl = Load();
  if (!curl) return CURLE_FAILED_INIT;
  /* Every kind of information is returned through a pointer. */
  va_list args;
  va_start(args, info);
  CURLcode result = curl->easyGetinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  const struct Curl* curl = Load();
  return curl ? curl->easyPerform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  const struct Curl* curl = handle ? Load() : NULL;
  if (curl) curl->easyCleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const struct Curl* curl = Load();
  return curl ? curl->easyStrerror(code) : "libcurl could not be loaded";
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  const struct Curl* curl = Load();
  return curl ? curl->slistAppend(list, text) : NULL;
}

void curl_slist_free_all(struct curl_slist* list) {
  const struct Curl* curl = list ? Load() : NULL;
  if (curl) curl->slistFreeAll(list);
}

CURLU* curl_url(void) {
  const struct Curl* curl = Load();
  return curl ? curl->url() : NULL;
}

void curl_url_cleanup(CURLU* url) {
  const struct Curl* curl = url ? Load() : NULL;
  if (curl) curl->urlCleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  const struct Curl* curl = Load();
  return curl ? curl->urlGet(url, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const struct Curl* curl = Load();
  return curl ? curl->urlSet(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

/* libcurl allocates with malloc unless told otherwise (nothing here does),
 * so what it returns and what the two below return are freed alike. */
void curl_free(void* pointer) {
  free(pointer);
}

static int Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

static int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* As libcurl: every byte but the unreserved ones as %XX, length 0 meaning
 * up to the terminating zero. */
char* curl_easy_escape(CURL* handle, const char* text, int length) {
  (void)handle;
  if (length < 0) return NULL;
  size_t size = length ? (size_t)length : strlen(text);
  char* out = malloc(3 * size + 1);
  if (!out) return NULL;
  static const char kDigits[] = "0123456789ABCDEF";
  char* end = out;
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = (unsigned char)text[i];
    if (Unreserved(c)) {
      *end++ = (char)c;
    } else {
      *end++ = '%';
      *end++ = kDigits[c >> 4];
      *end++ = kDigits[c & 0xf];
    }
  }
  *end = '\0';
  return out;
}

/* As libcurl: %XX with two hexadecimal digits decoded, anything else kept. */
char* curl_easy_unescape(CURL* handle, const char* text, int length, int* outLength) {
  (void)handle;
  if (length < 0) return NULL;
  size_t size = length ? (size_t)length : strlen(text);
  char* out = malloc(size + 1);
  if (!out) return NULL;
  size_t written = 0;
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c == '%' && i + 2 < size) {
      int high = HexValue((unsigned char)text[i + 1]);
      int low = HexValue((unsigned char)text[i + 2]);
      if (high >= 0 && low >= 0) {
        out[written++] = (char)(high << 4 | low);
        i += 2;
        continue;
      }
    }
    out[written++] = (char)c;
  }
  out[written] = '\0';
  if (outLength) *outLength = (int)written;
  return out;
}
