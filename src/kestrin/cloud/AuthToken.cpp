/*
 * Stores a token's fields and derives its expiry from issue time plus lifetime.
 */
#include "kestrin/cloud/AuthToken.h"

#include <limits>

namespace qv {

void AuthToken::Set(const std::string& id, const std::string& secret, const std::string& scope,
                    std::int64_t issuedAt, int lifetime) {
  id_ = id;
  secret_ = secret;
  scope_ = scope;
  issued_at_ = issuedAt;
  lifetime_ = lifetime;
}

std::int64_t AuthToken::GetExpiry() const {
  std::int64_t expiry = 0;
  // On overflow the expiry saturates toward the lifetime's sign: INT64_MAX-10 plus 60 gives
  // INT64_MAX.
  if (!__builtin_add_overflow(issued_at_, std::int64_t{lifetime_}, &expiry)) return expiry;
  return lifetime_ > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace qv
