/*
 * Reads the client certificate and key file settings from the running host's configuration; an
 * empty key setting falls back to the certificate file.
 */
#include "kestrin/cloud/SoapHelper.h"

#include "kestrin/Kestrin.h"

namespace qv {

std::string SoapHelper::GetClientCertFile() {
  Kestrin* host = Kestrin::Instance();
  return host ? host->GetConfigManager().Get("client_cert_file") : std::string();
}

std::string SoapHelper::GetClientKeyFile() {
  Kestrin* host = Kestrin::Instance();
  if (!host) return std::string();
  const std::string key = host->GetConfigManager().Get("client_key_file");
  return key.empty() ? GetClientCertFile() : key;
}

}  // namespace qv
