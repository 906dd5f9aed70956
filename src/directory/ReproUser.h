#pragma once
// A SIP user given whole by an "addUser" command: no driver, no agent.

#include <string>

#include "directory/SipDevice.h"
#include "kestrin/CmdMessage.h"

namespace qv_videointercom {

class ReproUser : public SipDevice {
 public:
  // Reads the text parameters "key", "user", "domain", "realm", "password",
  // "name", "email" and "forwardAddress", then takes |domain| and |realm|.
  ReproUser(const qv::ICmdMessage& message, const std::string& domain, const std::string& realm);
};

}  // namespace qv_videointercom
