#pragma once
// The controller's token from the authentication service: an id (the name
// under which the controller presents it), a secret, a scope, and when it
// was issued and for how long it holds. Times are 64-bit so that they
// survive 2038 on 32-bit controllers. The authentication client takes only
// issue times from 1970 to the year 9999 and positive lifetimes.

#include <cstdint>
#include <memory>
#include <string>

#include "kestrin/Api.h"

namespace qv {

class QV_API AuthToken {
 public:
  using Ptr = std::shared_ptr<AuthToken>;

  AuthToken() = default;
  void Set(const std::string& id, const std::string& secret, const std::string& scope, std::int64_t issuedAt,
           int lifetime);

  const std::string& GetId() const { return id_; }
  const std::string& GetSecret() const { return secret_; }
  const std::string& GetScope() const { return scope_; }
  std::int64_t GetIssuedAt() const { return issued_at_; }  // seconds since the epoch
  int GetLifetime() const { return lifetime_; }            // seconds
  // issued_at + lifetime, held at the ends of the 64-bit range.
  std::int64_t GetExpiry() const;

 private:
  std::string id_;
  std::string secret_;
  std::string scope_;
  std::int64_t issued_at_ = 0;
  int lifetime_ = 0;
};

}  // namespace qv
