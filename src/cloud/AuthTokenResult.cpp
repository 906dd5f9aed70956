/*
 * Factory functions fill an AuthTokenResult: Failure leaves status at 1 with the message, Deferred
 * is such a failure that also carries retryIn, and Success sets status 0 with the token, the SIP
 * server and TLS.
 */
#include "cloud/AuthTokenResult.h"

namespace qv_videointercom {

AuthTokenResult::Ptr AuthTokenResult::Failure(const std::string& message) {
  auto result = std::make_shared<AuthTokenResult>();
  // rfind with position 0 tests whether the text starts with ": ". For example, ": timeout"
  // becomes "timeout"; only one prefix is removed.
  result->message = message.rfind(": ", 0) == 0 ? message.substr(2) : message;
  return result;
}

AuthTokenResult::Ptr AuthTokenResult::Deferred(std::int64_t seconds) {
  auto result = Failure("Minimum request interval exceeded.");
  result->retryIn = seconds;
  return result;
}

AuthTokenResult::Ptr AuthTokenResult::Success(qv::AuthToken::Ptr token, const std::string& sipHost,
                                              std::uint32_t sipPort, bool useTls) {
  auto result = std::make_shared<AuthTokenResult>();
  result->useTls = useTls;
  result->status = 0;
  result->token = std::move(token);
  result->sipHost = sipHost;
  result->sipPort = sipPort;
  return result;
}

std::string AuthTokenResult::SipServer() const {
  // The modulo folds the port into 16 bits: port 70000 gives "host:4464", and 5080 stays
  // unchanged.
  return sipHost + ":" + std::to_string(sipPort % 65536);
}

}  // namespace qv_videointercom
