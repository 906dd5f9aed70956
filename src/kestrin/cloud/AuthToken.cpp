#include "kestrin/cloud/AuthToken.h"

namespace qv {

void AuthToken::Set(const std::string& id, const std::string& secret, const std::string& scope,
                    std::int64_t issuedAt, int lifetime) {
  id_ = id;
  secret_ = secret;
  scope_ = scope;
  issued_at_ = issuedAt;
  lifetime_ = lifetime;
}

}  // namespace qv
