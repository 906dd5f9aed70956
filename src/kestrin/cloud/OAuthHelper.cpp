/*
 * Keeps one token per application key in a process-wide instance, guarded by one mutex. A reader
 * gets its own copy, so a later SetAuthToken or Forget leaves a token already handed out
 * unchanged.
 */
#include "kestrin/cloud/OAuthHelper.h"

namespace qv {

const char* const OAuthHelper::COMMUNICATION_AGENT_APP_KEY = "communication-agent";
const char* const OAuthHelper::NOTIFICATION_APP_KEY = "notification";

OAuthHelper& OAuthHelper::Instance() {
  static OAuthHelper helper;
  return helper;
}

AuthToken::Ptr OAuthHelper::GetAuthToken(const std::string& appKey) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tokens_.find(appKey);
  return it == tokens_.end() ? nullptr : std::make_shared<AuthToken>(it->second);
}

void OAuthHelper::SetAuthToken(const std::string& appKey, const AuthToken& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_[appKey] = token;
}

void OAuthHelper::Forget(const std::string& appKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokens_.erase(appKey);
}

}  // namespace qv
