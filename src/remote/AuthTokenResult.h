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

  // A failure; one leading ": " of |message| is dropped.
  static Ptr Failure(const std::string& message);
  static Ptr Success(qv::AuthToken::Ptr token, const std::string& sipHost, std::uint32_t sipPort);

  // Host ":" port, the port folded into 16 bits as the trunk registers to it.
  std::string SipServer() const;

  std::int32_t status = 1;  // 0 success, 1 failure
  std::string message;
  qv::AuthToken::Ptr token;
  std::string sipHost;
  std::uint32_t sipPort = kDefaultSipPort;
};

}  // namespace qv_videointercom
