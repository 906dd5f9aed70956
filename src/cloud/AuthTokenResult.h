#pragma once
// The outcome of one cloud token request: the token with the SIP server to
// register to, or the reason it failed.

#include <cstdint>
#include <memory>
#include <string>

#include "kestrin/cloud/AuthToken.h"

namespace qv_videointercom {

struct AuthTokenResult {
  using Ptr = std::shared_ptr<AuthTokenResult>;
  static constexpr std::uint32_t kDefaultSipPort = 5080;
  // The longest a token is kept before it is renewed, in seconds.
  static constexpr std::int64_t kRenewInterval = 12 * 3600;

  // A failure; one leading ": " of |message| is dropped.
  static Ptr Failure(const std::string& message);
  // No request made: one may start in |seconds| (the minimum interval).
  static Ptr Deferred(std::int64_t seconds);
  static Ptr Success(qv::AuthToken::Ptr token, const std::string& sipHost, std::uint32_t sipPort,
                     bool useTls = true);

  // Host ":" port, the port folded into 16 bits as the trunk registers to it.
  std::string SipServer() const;

  std::int32_t status = 1;  // 0 success, 1 failure
  std::string message;
  qv::AuthToken::Ptr token;
  std::string sipHost;
  std::uint32_t sipPort = kDefaultSipPort;
  bool useTls = true;                     // the SIP server was located for TLS ("SIP-TLS")
  std::int64_t renewIn = kRenewInterval;  // a success: seconds until the token is to be renewed
  std::int64_t retryIn = 0;               // a deferred request: seconds until one may start
};

}  // namespace qv_videointercom
