#pragma once
// The cloud's authentication service: the controller proves who it is with
// its client certificate and receives a token for an application key, which
// is kept by OAuthHelper.

#include <atomic>
#include <string>

#include "kestrin/Api.h"
#include "kestrin/cloud/CloudConfig.h"

namespace qv {

class QV_API AuthenticationServiceClient {
 public:
  // |cancel|, when given, aborts a request under way once it becomes true.
  explicit AuthenticationServiceClient(cloud::CloudConfig config, const std::atomic<bool>* cancel = nullptr);

  // 0 on success (the token is then in OAuthHelper), else a cloud error code
  // or HTTP status with |error| set.
  int AuthenticateController(const std::string& appKey, std::string& error);

 private:
  cloud::CloudConfig config_;
  const std::atomic<bool>* cancel_;
};

}  // namespace qv
