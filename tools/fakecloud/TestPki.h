#pragma once
// Certificates for the fake cloud, made fresh with the openssl command: the
// cloud's authority with a server certificate for 127.0.0.1 and a
// controller's client certificate, and a second, unrelated authority with
// its own pair, to show what is refused.

#include <string>

namespace fakecloud {

struct TestPki {
  std::string dir;
  std::string caCert;      // the cloud's authority (ca.pem)
  std::string serverCert;  // 127.0.0.1 and localhost, by the cloud's authority
  std::string serverKey;
  std::string clientPem;  // the controller's certificate followed by its key
  std::string otherCaCert;
  std::string otherServerCert;  // the same names, by the other authority
  std::string otherServerKey;
  std::string otherClientPem;

  // Makes every file in |dir| (which must exist). False with |error| set
  // when openssl fails.
  static bool Make(const std::string& dir, TestPki& out, std::string& error);
};

}  // namespace fakecloud
