#pragma once
// The host's store of cloud tokens, one per application key. The
// authentication client fills it; every cloud feature reads its own.

#include <map>
#include <mutex>
#include <string>

#include "kestrin/Api.h"
#include "kestrin/cloud/AuthToken.h"

namespace qv {

class QV_API OAuthHelper {
 public:
  static const char* const COMMUNICATION_AGENT_APP_KEY;
  static const char* const NOTIFICATION_APP_KEY;

  static OAuthHelper& Instance();

  // A copy of the token for |appKey|, or null.
  AuthToken::Ptr GetAuthToken(const std::string& appKey) const;
  void SetAuthToken(const std::string& appKey, const AuthToken& token);
  void Forget(const std::string& appKey);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AuthToken> tokens_;
};

}  // namespace qv
