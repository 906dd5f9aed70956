#pragma once
// The controller's authentication with the cloud, for the communication
// agent's application key.

#include <atomic>
#include <string>

#include "kestrin/cloud/AuthToken.h"
#include "kestrin/cloud/AuthenticationServiceClient.h"

namespace qv_videointercom {

class IAuthenticationClient {
 public:
  virtual ~IAuthenticationClient() = default;
  // 0 on success, else an error code with |error| set.
  virtual int AuthenticateController(std::string& error) = 0;
  // The token the last authentication obtained, or null.
  virtual qv::AuthToken::Ptr GetAuthToken() = 0;
};

class AuthenticationClient : public IAuthenticationClient {
 public:
  // |cancel| aborts a request under way once it becomes true.
  AuthenticationClient(const qv::cloud::CloudConfig& config, const std::atomic<bool>* cancel);
  int AuthenticateController(std::string& error) override;
  qv::AuthToken::Ptr GetAuthToken() override;

 private:
  qv::AuthenticationServiceClient client_;
};

}  // namespace qv_videointercom
