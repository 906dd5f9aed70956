#pragma once
// Where the cloud is and who this controller is to it: the locator URL that
// leads to every other service, the controller's client certificate (with
// its key) and the authorities that vouch for the servers.

#include <string>

#include "kestrin/Api.h"

namespace qv {

class ConfigManager;

namespace cloud {

struct QV_API CloudConfig {
  std::string locatorUrl;      // empty: the cloud features stay idle
  std::string clientCertFile;  // PEM; holds the key too unless clientKeyFile is set
  std::string clientKeyFile;
  std::string caFile;  // empty: the system's authorities
  long connectTimeoutMs = 10000;
  long totalTimeoutMs = 30000;

  // From the settings "cloud_locator_url", "client_cert_file",
  // "client_key_file" and "ca_file".
  static CloudConfig FromSettings(const ConfigManager& settings);
  bool Enabled() const { return !locatorUrl.empty(); }
};

// Logs, once per process, that the cloud features stay idle for want of a
// locator URL.
QV_API void NoteCloudIdle();

// What every cloud request says it is: "Intercom " and the build version.
QV_API std::string UserAgent();

// Error codes of the cloud clients besides HTTP statuses (which are
// positive): every client call returns 0 on success.
enum CloudError : int {
  kCloudNotConfigured = -1,
  kCloudTransport = -2,  // no answer: connection, TLS or time-out
  kCloudBadAnswer = -3,  // an answer we cannot read
  kCloudNoToken = -4,    // the service needs a token we do not have
  kCloudCancelled = -5,
  kCloudBusy = -6,  // the client already runs a request
};

}  // namespace cloud
}  // namespace qv
