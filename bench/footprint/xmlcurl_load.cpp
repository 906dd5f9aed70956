// Posts COUNT configuration lookups to a running intercomd, one connection
// each as FreeSWITCH does, cycling through the endpoints p1..pUSERS of the
// footprint world: two directory authentications, a dialplan lookup and a
// sofia.conf fetch in every four.
//   xmlcurl_load URL COUNT USERS DOMAIN
// Prints how many were answered with something other than 200; exit 1 then.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: xmlcurl_load URL COUNT USERS DOMAIN\n");
    return 2;
  }
  const fsemu::XmlCurlClient client(argv[1]);
  const long count = std::atol(argv[2]);
  const long users = std::atol(argv[3]);
  const std::string domain = argv[4];
  if (count <= 0 || users <= 0) {
    std::fprintf(stderr, "xmlcurl_load: COUNT and USERS must be positive\n");
    return 2;
  }
  const fsemu::RequestContext context;
  const auto user = [&](long i) { return "p" + std::to_string(i % users + 1); };
  long failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    fsemu::XmlCurlForm form;
    switch (i % 4) {
      case 0:
      case 1:
        form = fsemu::xmlcurl::SipAuth(context, fsemu::SipAuthRequest::For(user(i), domain));
        break;
      case 2: {
        fsemu::DialplanRequest call;
        call.from_user = user(i);
        call.from_host = domain;
        call.to_user = user(i + 1);
        call.to_host = domain;
        form = fsemu::xmlcurl::Dialplan(context, call);
        break;
      }
      default:
        form = fsemu::xmlcurl::SofiaConf(context);
    }
    if (client.Post(form).status != 200) ++failed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld requests in %.1f s, %ld not answered with 200\n", count, seconds, failed);
  return failed == 0 ? 0 : 1;
}
