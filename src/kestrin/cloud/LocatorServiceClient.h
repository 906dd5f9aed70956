#pragma once
// The cloud's locator service: where each named service ("AUTHENTICATION",
// "SIP", "SIP-TLS", "ACCOUNT", …) lives. Every lookup but that of the
// authentication service presents the token of the caller's application.

#include <atomic>
#include <string>

#include "kestrin/Api.h"
#include "kestrin/cloud/CloudConfig.h"

namespace qv {

class QV_API LocatorServiceClient {
 public:
  // |cancel|, when given, aborts a request under way once it becomes true.
  explicit LocatorServiceClient(cloud::CloudConfig config, const std::atomic<bool>* cancel = nullptr);

  const std::string& LocatorServiceUrl() const { return config_.locatorUrl; }

  // The URL of |service| for the token of |appKey|. 0 on success, else a
  // cloud error code or HTTP status with |error| set.
  int LocateService(const std::string& service, const std::string& appKey, std::string& url,
                    std::string& error);
  // The same without a token: only the authentication service answers.
  int LocateAuthenticationService(std::string& url, std::string& error);

 private:
  int Locate(const std::string& service, const std::string& bearer, std::string& url, std::string& error);

  cloud::CloudConfig config_;
  const std::atomic<bool>* cancel_;
};

}  // namespace qv
