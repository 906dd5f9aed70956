#pragma once
// What the cloud trunk asks of the cloud web services: a token and the SIP
// server to register to, answered later through a handler.

#include <functional>

#include "remote/AuthTokenResult.h"

namespace qv_videointercom {

class IWebServices {
 public:
  using AuthTokenHandler = std::function<void(AuthTokenResult::Ptr)>;

  virtual ~IWebServices() = default;
  // Asks for a new token unless one is being fetched; the outcome reaches
  // the handler.
  virtual void RequestAuthToken() = 0;
  // True while a fetch runs or when one was just started because the token
  // expired or the certificate changed; false while the token holds.
  virtual bool CheckAuthTokenExpired() = 0;
  virtual void SetAuthTokenHandler(AuthTokenHandler handler) = 0;
  // Locate the TLS SIP service ("SIP-TLS") instead of "SIP".
  virtual void SetUseTls(bool useTls) = 0;
  // No result is delivered afterwards; waits, within a bound, for a request
  // under way to end.
  virtual void Stop() = 0;
};

}  // namespace qv_videointercom
