#include "eventlink/GatewayStatus.h"

namespace qv_videointercom {

GatewayStatus GatewayStatusFromState(const std::string& state) {
  if (state == "TRYING") return TRYING;
  if (state == "REGISTER") return REGISTER;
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

}  // namespace qv_videointercom
