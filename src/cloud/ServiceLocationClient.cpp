/*
 * Asks the locator service for the cloud's SIP or SIP-TLS URL, checks that its scheme matches the
 * transport, and splits it into host and port for the caller.
 */
#include "cloud/ServiceLocationClient.h"

#include "kestrin/cloud/LocatorServiceClient.h"
#include "kestrin/cloud/OAuthHelper.h"
#include "kestrin/cloud/Url.h"

namespace qv_videointercom {

ServiceLocationClient::ServiceLocationClient(const qv::cloud::CloudConfig& config,
                                             const std::atomic<bool>* cancel)
    : config_(config), cancel_(cancel) {}

int ServiceLocationClient::LocateSipServer(std::string& host, std::uint32_t& port, std::string& error,
                                           bool useTls) {
  // A fresh locator per call, sharing the cancel flag so that raising it aborts the request.
  qv::LocatorServiceClient locator(config_, cancel_);
  std::string url;
  const int code = locator.LocateService(useTls ? "SIP-TLS" : "SIP",
                                         qv::OAuthHelper::COMMUNICATION_AGENT_APP_KEY, url, error);
  if (code != 0) return code;
  // The host and port go into FreeSWITCH's documents and access lists.
  if (const std::string why = qv::restclient::account::CheckServiceUrl(url, {useTls ? "sips" : "sip"});
      !why.empty()) {
    error = "The located URL cannot be read: " + why + ".";
    return qv::cloud::kCloudBadAnswer;
  }
  std::string locatedHost, scheme, path;
  bool secure = false;
  // Seeded with the caller's port, so a URL that names none leaves |port| unchanged.
  std::uint32_t locatedPort = port;
  qv::restclient::account::split_URL(url, locatedHost, locatedPort, secure, scheme, path);
  // Outputs are written only on success; every failure path returns before touching host or port.
  host = locatedHost;
  port = locatedPort;
  return 0;
}

}  // namespace qv_videointercom
