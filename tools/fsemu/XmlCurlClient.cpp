/*
 * Sends one HTTP POST per call with libcurl and collects the status, headers and body into an
 * HttpResponse. PostBody builds a fresh easy handle each time and sets the options that shape the
 * request. It points the body and header callbacks at the response being filled. Any transfer
 * failure leaves status 0 and curl's error text. GlobalInit runs libcurl's global setup once
 * before the first handle is created.
 */
#include "fsemu/XmlCurlClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace fsemu {
namespace {

void GlobalInit() {
  // curl_global_init is not thread-safe; run it once before any handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const size_t bytes = size * count;
  // Returning fewer bytes than offered makes curl stop with a write error. A response over 16 MiB
  // therefore ends with status 0 and an error, keeping only the part received.
  if (response->body.size() + bytes > XmlCurlClient::kMaxResponseBytes) return 0;  // aborts the transfer
  response->body.append(data, bytes);
  return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const size_t bytes = size * count;
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The status line resets the list; a line with no colon, such as the blank one ending the block,
  // adds nothing.
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();  // a new status line (after 1xx) starts over
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    // Leading blanks of the value are skipped, and "X:" with nothing after it gives an empty
    // value.
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    response->headers.emplace_back(line.substr(0, colon),
                                   value == std::string::npos ? "" : line.substr(value));
  }
  return bytes;
}

}  // namespace

XmlCurlClient::XmlCurlClient(std::string url, int timeoutMs) : url_(std::move(url)), timeout_ms_(timeoutMs) {}

HttpResponse XmlCurlClient::PostBody(const std::string& body) const {
  GlobalInit();
  HttpResponse response;
  // A new handle per call, released by the unique_ptr on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    response.error = "curl_easy_init failed";
    return response;
  }
  // An empty "Expect:" removes curl's own; the other headers are curl's
  // defaults, which come in the switch's order.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Expect:"),
                                                                      &curl_slist_free_all);
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "freeswitch-xml/1.0");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // Together with FRESH_CONNECT, this gives every request its own TCP connection.
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  // Keeps curl from using signals for its timeouts, which matters when requests run on several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");  // a proxy would change what goes on the wire
  // The timeout covers the whole transfer, from connect to the last byte.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms_));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response);

  const CURLcode code = curl_easy_perform(handle);
  // On failure the status is forced to 0, while headers or body bytes already received stay in the
  // response.
  if (code != CURLE_OK) {
    response.error = curl_easy_strerror(code);
    response.status = 0;
    return response;
  }
  // Reached only on success, so status holds the final HTTP code.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace fsemu
