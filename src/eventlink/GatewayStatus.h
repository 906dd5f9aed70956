#pragma once
// Registration states of the cloud trunk's gateway "if-trunk", as
// FreeSWITCH reports them in its "sofia::gateway_state" events.

#include <optional>
#include <string>

namespace esl {
class Event;
}

namespace qv_videointercom {

enum GatewayStatus : int { OFFLINE = 0, TRYING = 1, FAILED = 2, FAIL_WAIT = 3, REGISTER = 4, REGISTERED = 5 };

// "TRYING", "REGISTER", "REGED" or "REGISTERED", "FAIL_WAIT", "FAILED";
// any other state is OFFLINE.
GatewayStatus GatewayStatusFromState(const std::string& state);
// The status name; OFFLINE for a value outside the enumeration.
const char* GatewayStatusText(int status);

constexpr const char* kTrunkGateway = "if-trunk";

// What a "sofia::gateway_state" or "sofia::gateway_add" event says of the
// cloud trunk's gateway; nothing for another gateway or another event.
std::optional<GatewayStatus> TrunkGatewayStatus(const esl::Event& event);

}  // namespace qv_videointercom
