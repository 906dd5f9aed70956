#pragma once
// Posts configuration lookups as FreeSWITCH's mod_xml_curl does: a new TCP
// connection per request, "POST / HTTP/1.1" with Host, User-Agent
// "freeswitch-xml/1.0", Accept "*/*", Content-Length and Content-Type
// "application/x-www-form-urlencoded" in that order, no "Expect" header.

#include <string>
#include <utility>
#include <vector>

#include "fsemu/XmlCurlForm.h"

namespace fsemu {

struct HttpResponse {
  long status = 0;  // 0 when no answer came (see error)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;
};

class XmlCurlClient {
 public:
  static constexpr const char* kDefaultUrl = "http://127.0.0.1:8095/";
  static constexpr size_t kMaxResponseBytes = 16 * 1024 * 1024;

  explicit XmlCurlClient(std::string url = kDefaultUrl, int timeoutMs = 10000);

  HttpResponse Post(const XmlCurlForm& form) const { return PostBody(form.Encode()); }
  // |body| as it is, already encoded.
  HttpResponse PostBody(const std::string& body) const;

 private:
  std::string url_;
  int timeout_ms_;
};

}  // namespace fsemu
