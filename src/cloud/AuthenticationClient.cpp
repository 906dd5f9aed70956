/*
 * A thin adapter. AuthenticateController runs the service client's authentication for the
 * communication agent's application key, and GetAuthToken reads the token for that same key from
 * the OAuthHelper singleton.
 */
#include "cloud/AuthenticationClient.h"

#include "kestrin/cloud/OAuthHelper.h"

namespace qv_videointercom {

AuthenticationClient::AuthenticationClient(const qv::cloud::CloudConfig& config,
                                           const std::atomic<bool>* cancel)
    : client_(config, cancel) {}

int AuthenticationClient::AuthenticateController(std::string& error) {
  return client_.AuthenticateController(qv::OAuthHelper::COMMUNICATION_AGENT_APP_KEY, error);
}

qv::AuthToken::Ptr AuthenticationClient::GetAuthToken() {
  return qv::OAuthHelper::Instance().GetAuthToken(qv::OAuthHelper::COMMUNICATION_AGENT_APP_KEY);
}

}  // namespace qv_videointercom
