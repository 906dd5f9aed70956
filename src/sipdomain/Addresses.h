#pragma once
// The address placeholders: "0.0.0.0" means no address, "127.0.0.1" the
// loop-back; neither is ever the controller's or the proxy's address.

#include <string>

namespace qv_videointercom {

inline constexpr const char* kNoAddress = "0.0.0.0";
inline constexpr const char* kLoopbackAddress = "127.0.0.1";

inline bool IsPlaceholderAddress(const std::string& address) {
  return address.empty() || address == kNoAddress || address == kLoopbackAddress;
}

}  // namespace qv_videointercom
