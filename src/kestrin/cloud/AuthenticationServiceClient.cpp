#include "kestrin/cloud/AuthenticationServiceClient.h"

#include "kestrin/cloud/CloudHttp.h"
#include "kestrin/cloud/LocatorServiceClient.h"
#include "kestrin/cloud/OAuthHelper.h"

namespace qv {
namespace {

bool ReadToken(const Json::Value& record, AuthToken& token) {
  const Json::Value& id = record["token"];
  const Json::Value& secret = record["secret"];
  const Json::Value& issuedAt = record["issued_at"];
  const Json::Value& lifetime = record["lifetime"];
  if (!id.isString() || id.asString().empty() || !secret.isString() || !issuedAt.isInt64() ||
      !lifetime.isInt() || lifetime.asInt() <= 0) {
    return false;
  }
  const Json::Value& scope = record["scope"];
  token.Set(id.asString(), secret.asString(), scope.isString() ? scope.asString() : std::string(),
            issuedAt.asInt64(), lifetime.asInt());
  return true;
}

}  // namespace

AuthenticationServiceClient::AuthenticationServiceClient(cloud::CloudConfig config,
                                                         const std::atomic<bool>* cancel)
    : config_(std::move(config)), cancel_(cancel) {}

int AuthenticationServiceClient::AuthenticateController(const std::string& appKey, std::string& error) {
  std::string serviceUrl;
  LocatorServiceClient locator(config_, cancel_);
  if (int code = locator.LocateAuthenticationService(serviceUrl, error); code != 0) return code;

  Json::Value body(Json::objectValue);
  body["app_key"] = appKey;
  cloud::HttpRequest request;
  request.method = "POST";
  request.url = serviceUrl + "/v1/token";
  request.body = cloud::WriteCompact(body);
  const cloud::HttpAnswer answer = cloud::Perform(config_, request, cancel_);
  if (answer.error != 0 || answer.status != 200) return cloud::Failure(answer, error);

  Json::Value record;
  AuthToken token;
  if (!cloud::ParseObject(answer.body, record) || !ReadToken(record, token)) {
    error = "Malformed answer from the authentication service.";
    return cloud::kCloudBadAnswer;
  }
  OAuthHelper::Instance().SetAuthToken(appKey, token);
  return 0;
}

}  // namespace qv
