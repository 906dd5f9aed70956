/*
 * Turns FreeSWITCH's gateway state names into the GatewayStatus enumeration and back, and reads
 * what a sofia gateway event says of the trunk gateway. TrunkGatewayStatus checks the gateway name
 * first, then the subclass, and hands the "State" header to GatewayStatusFromState.
 */
#include "eventlink/GatewayStatus.h"

#include "esl/Event.h"

namespace qv_videointercom {

GatewayStatus GatewayStatusFromState(const std::string& state) {
  if (state == "TRYING") return TRYING;
  if (state == "REGISTER") return REGISTER;
  // Both spellings map to one value, so GatewayStatusText gives "REGISTERED" back for "REGED".
  if (state == "REGED" || state == "REGISTERED") return REGISTERED;
  if (state == "FAIL_WAIT") return FAIL_WAIT;
  if (state == "FAILED") return FAILED;
  return OFFLINE;
}

const char* GatewayStatusText(int status) {
  switch (status) {
    case TRYING:
      return "TRYING";
    case FAILED:
      return "FAILED";
    case FAIL_WAIT:
      return "FAIL_WAIT";
    case REGISTER:
      return "REGISTER";
    case REGISTERED:
      return "REGISTERED";
    default:
      return "OFFLINE";
  }
}

std::optional<GatewayStatus> TrunkGatewayStatus(const esl::Event& event) {
  // Any other gateway's event ends here before its subclass is read.
  if (event.HeaderOr("Gateway") != kTrunkGateway) return std::nullopt;
  const std::string subclass = event.HeaderOr("Event-Subclass");
  // A gateway just added has not registered yet.
  if (subclass == "sofia::gateway_add") return OFFLINE;
  if (subclass == "sofia::gateway_state") return GatewayStatusFromState(event.HeaderOr("State"));
  return std::nullopt;
}

}  // namespace qv_videointercom
