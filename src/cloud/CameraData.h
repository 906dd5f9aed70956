#pragma once
// The camera of a calling door station: its host device id (0: none), the
// snapshot URL and the credentials it asks for.

#include <cstdint>
#include <string>

namespace qv_videointercom {

struct CameraData {
  std::uint32_t proxyId = 0;
  std::string imageUri;
  bool authenticationRequired = false;
  std::string username;
  std::string password;
};

}  // namespace qv_videointercom
