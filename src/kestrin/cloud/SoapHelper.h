#pragma once
// What cloud transfers outside the REST clients (the snapshot upload) need
// of the host: the controller's client certificate and key.

#include <string>

#include "kestrin/Api.h"

namespace qv {

class QV_API SoapHelper {
 public:
  // The "client_cert_file" setting; empty without a host.
  static std::string GetClientCertFile();
  // The "client_key_file" setting, or the certificate file that holds the
  // key when it is empty.
  static std::string GetClientKeyFile();
  // Cloud transfers never turn TLS off or downgrade it.
  static bool GetDisableTLS() { return false; }
};

}  // namespace qv
