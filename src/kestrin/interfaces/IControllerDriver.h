#pragma once
// The controller driver's interface: the controller's network information.

#include <memory>
#include <string>

namespace qv {

inline constexpr const char* kControllerInterfaceId = "{4B399EB4-95CC-44EE-8896-7988DAAC21BC}";

class INetworkInformation {
 public:
  virtual ~INetworkInformation() = default;
  virtual std::string GetIpAddress() const = 0;
};

class IControllerDriver {
 public:
  virtual ~IControllerDriver() = default;
  virtual std::shared_ptr<INetworkInformation> GetNetworkInformation() = 0;
  // Ends the caller's use of the interface.
  virtual void Release() = 0;
};

}  // namespace qv
