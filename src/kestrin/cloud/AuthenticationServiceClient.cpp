#include "kestrin/cloud/AuthenticationServiceClient.h"

#include <algorithm>
#include <cctype>

#include "kestrin/cloud/CloudHttp.h"
#include "kestrin/cloud/LocatorServiceClient.h"
#include "kestrin/cloud/OAuthHelper.h"
#include "kestrin/cloud/Url.h"

namespace qv {
namespace {

// Longer than any token a cloud issues, short enough for a header line and
// the SIP user name it also becomes.
constexpr std::size_t kMaxTokenLength = 1024;
// Seconds since the epoch at the end of the year 9999: a later issue time is
// not a time, and sums with it could overflow.
constexpr std::int64_t kLatestIssueTime = 253402300799;

// A bearer token (RFC 6750's b64token): letters, digits, "-._~+/", then
// any number of "=". It becomes a header line and the trunk's user name.
bool IsBearerToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  const auto padding = token.find_last_not_of('=');
  if (padding == std::string::npos) return false;
  return std::all_of(token.begin(), token.begin() + static_cast<long>(padding) + 1, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-._~+/").find(c) != std::string_view::npos;
  });
}

// The secret becomes the trunk's password in FreeSWITCH's documents: no
// control characters, and nothing its preprocessor would expand.
bool IsUsableSecret(const std::string& secret) {
  return std::none_of(secret.begin(), secret.end(),
                      [](char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7f'; }) &&
         secret.find("${") == std::string::npos;
}

// Empty when |record| is a token we can use, else why not (quoting none of
// it: token and secret are never logged).
std::string ReadToken(const Json::Value& record, AuthToken& token) {
  const Json::Value& id = record["token"];
  const Json::Value& secret = record["secret"];
  const Json::Value& issuedAt = record["issued_at"];
  const Json::Value& lifetime = record["lifetime"];
  if (!id.isString() || id.asString().empty() || !secret.isString() || !issuedAt.isInt64() ||
      !lifetime.isInt() || lifetime.asInt() <= 0) {
    return "Malformed answer from the authentication service.";
  }
  if (!IsBearerToken(id.asString()))
    return "The token from the authentication service is not a bearer token.";
  if (!IsUsableSecret(secret.asString()))
    return "The secret from the authentication service holds control characters or ${.";
  if (issuedAt.asInt64() < 0 || issuedAt.asInt64() > kLatestIssueTime)
    return "The token's issue time from the authentication service is out of range.";
  const Json::Value& scope = record["scope"];
  token.Set(id.asString(), secret.asString(), scope.isString() ? scope.asString() : std::string(),
            issuedAt.asInt64(), lifetime.asInt());
  return std::string();
}

}  // namespace

AuthenticationServiceClient::AuthenticationServiceClient(cloud::CloudConfig config,
                                                         const std::atomic<bool>* cancel)
    : config_(std::move(config)), cancel_(cancel) {}

int AuthenticationServiceClient::AuthenticateController(const std::string& appKey, std::string& error) {
  std::string serviceUrl;
  LocatorServiceClient locator(config_, cancel_);
  if (int code = locator.LocateAuthenticationService(serviceUrl, error); code != 0) return code;
  if (const std::string why = restclient::account::CheckServiceUrl(serviceUrl, {"https"}); !why.empty()) {
    error = "The located authentication service URL cannot be used: " + why + ".";
    return cloud::kCloudBadAnswer;
  }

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
  if (!cloud::ParseObject(answer.body, record)) {
    error = "Malformed answer from the authentication service.";
    return cloud::kCloudBadAnswer;
  }
  if (std::string why = ReadToken(record, token); !why.empty()) {
    error = std::move(why);
    return cloud::kCloudBadAnswer;
  }
  OAuthHelper::Instance().SetAuthToken(appKey, token);
  return 0;
}

}  // namespace qv
