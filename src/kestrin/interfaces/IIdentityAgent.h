#pragma once
// The host's identity agent: knows the users of the home's account.

#include <string>

namespace qv {

inline constexpr const char* kIdentityAgentInterfaceId = "{F93771CC-9146-49D0-B917-3673C6108434}";
inline constexpr const char* kIdentityAgentDriverFile = "quorvane_agent_identity.qvi";
// Fired by the identity agent's device when its user list changed.
inline constexpr unsigned kIdentityUsersUpdatedEvent = 7;

class IIdentityAgent {
 public:
  virtual ~IIdentityAgent() = default;
  // Empty when no user has that e-mail.
  virtual std::string GetUserByEmail(const std::string& email) = 0;
  virtual void RefreshUserList() = 0;
};

}  // namespace qv
