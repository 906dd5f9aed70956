#pragma once
// What the cloud trunk asks of the cloud web services: a token and the SIP
// server to register to, answered later through a handler.

#include <functional>

#include "cloud/AuthTokenResult.h"

namespace qv_videointercom {

class IWebServices {
 public:
  using AuthTokenHandler = std::function<void(AuthTokenResult::Ptr)>;

  virtual ~IWebServices() = default;
  // Asks for a new token unless one is being fetched; the outcome reaches
  // the handler. Within the minimum interval of the last request nothing is
  // asked, and the handler learns when a request may start (retryIn).
  virtual void RequestAuthToken() = 0;
  // While a token is held: starts a fetch when the token is due or the
  // certificate file changed, unless the last request is too recent (a
  // later look takes it). True while a fetch runs or when one was started.
  virtual bool CheckAuthTokenExpired() = 0;
  virtual void SetAuthTokenHandler(AuthTokenHandler handler) = 0;
  // Locate the TLS SIP service ("SIP-TLS") instead of "SIP".
  virtual void SetUseTls(bool useTls) = 0;
  // No result is delivered afterwards; waits, within a bound, for a request
  // under way to end.
  virtual void Stop() = 0;
};

}  // namespace qv_videointercom
