// Prints the encoded form body of one mod_xml_curl lookup, as the switch
// posts it:
//   xmlcurl_body directory USER DOMAIN     digest authentication of USER@DOMAIN
//   xmlcurl_body dialplan FROM@HOST TO@HOST a call entering the dialplan

#include <iostream>
#include <string>

#include "fsemu/XmlCurlForm.h"

namespace {

bool Split(const std::string& aor, std::string* user, std::string* host) {
  const auto at = aor.find('@');
  if (at == std::string::npos) return false;
  *user = aor.substr(0, at);
  *host = aor.substr(at + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 4 ? argv[1] : "";
  const fsemu::RequestContext context;
  if (kind == "directory") {
    std::cout << fsemu::xmlcurl::SipAuth(context, fsemu::SipAuthRequest::For(argv[2], argv[3])).Encode();
    return 0;
  }
  fsemu::DialplanRequest call;
  if (kind == "dialplan" && Split(argv[2], &call.from_user, &call.from_host) &&
      Split(argv[3], &call.to_user, &call.to_host)) {
    std::cout << fsemu::xmlcurl::Dialplan(context, call).Encode();
    return 0;
  }
  std::cerr << "usage: xmlcurl_body directory USER DOMAIN | dialplan FROM@HOST TO@HOST\n";
  return 2;
}
