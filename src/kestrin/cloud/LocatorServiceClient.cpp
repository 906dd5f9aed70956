/*
 * Finds where a named cloud service lives by asking the configured locator. LocateService takes
 * the application's token from OAuthHelper, and fails with kCloudNoToken without sending anything
 * when there is none. Both public calls then go through Locate, which sends a GET and reads the
 * answer's "url" field.
 */
#include "kestrin/cloud/LocatorServiceClient.h"

#include "kestrin/cloud/CloudHttp.h"
#include "kestrin/cloud/OAuthHelper.h"

namespace qv {

LocatorServiceClient::LocatorServiceClient(cloud::CloudConfig config, const std::atomic<bool>* cancel)
    : config_(std::move(config)), cancel_(cancel) {}

int LocatorServiceClient::LocateService(const std::string& service, const std::string& appKey,
                                        std::string& url, std::string& error) {
  const AuthToken::Ptr token = OAuthHelper::Instance().GetAuthToken(appKey);
  if (!token) {
    error = "No auth token for " + appKey + ".";
    return cloud::kCloudNoToken;
  }
  return Locate(service, token->GetId(), url, error);
}

int LocatorServiceClient::LocateAuthenticationService(std::string& url, std::string& error) {
  return Locate("AUTHENTICATION", "", url, error);
}

int LocatorServiceClient::Locate(const std::string& service, const std::string& bearer, std::string& url,
                                 std::string& error) {
  // A missing locator URL fails before any request, and the idle state is logged only once per
  // process.
  if (!config_.Enabled()) {
    cloud::NoteCloudIdle();
    error = "Cloud services are not configured.";
    return cloud::kCloudNotConfigured;
  }
  cloud::HttpRequest request;
  request.url = config_.locatorUrl + "/v1/services/" + service;
  request.bearer = bearer;
  const cloud::HttpAnswer answer = cloud::Perform(config_, request, cancel_);
  if (answer.error != 0 || answer.status != 200) return cloud::Failure(answer, error);

  Json::Value record;
  // A 200 without a non-empty string "url" is kCloudBadAnswer, so a 0 return always comes with a
  // usable url.
  if (!cloud::ParseObject(answer.body, record) || !record["url"].isString() ||
      record["url"].asString().empty()) {
    error = "Malformed answer from the locator service.";
    return cloud::kCloudBadAnswer;
  }
  url = record["url"].asString();
  return 0;
}

}  // namespace qv
