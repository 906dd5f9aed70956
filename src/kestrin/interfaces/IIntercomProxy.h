#pragma once
// The interface of intercom device drivers (touch panels, door stations).
// The agent calls it from its own work queue; implementations are thread-safe.

#include <string>

#include "kestrin/Api.h"

namespace qv {

inline constexpr const char* kIntercomProxyInterfaceId = "D40273E4-3F40-44E8-869C-85B4BD409EE6";

class IIntercomProxy {
 public:
  virtual ~IIntercomProxy() = default;

  virtual ID::Device GetProxyDeviceId() const = 0;
  virtual std::string GetProxyName() const = 0;

  virtual std::string GetSipUser() const = 0;
  virtual std::string GetSipSecret() const = 0;
  virtual std::string GetDisplayName() const = 0;
  virtual std::string GetFullName() const = 0;
  virtual std::string GetRoomName() const = 0;
  virtual int GetCurrentState() const = 0;
  virtual bool IsDoorStation() const = 0;
  virtual bool IsMobileUser() const = 0;
  // Selects the devices of the "All" SIP user group.
  virtual bool GetDeviceFlag() const = 0;
  virtual bool UseAltCamera() const = 0;
  virtual std::string GetAltCameraName() const = 0;
  virtual ID::Device GetAltCameraDeviceId() const = 0;
  virtual ID::Device GetAltCameraProxyId() const = 0;
  // The first, second and third further values (index 1 to 3).
  virtual int GetFurtherValue(int index) const = 0;

  // Documents the driver builds itself, as XML text.
  virtual std::string GetStateDocument() const = 0;
  virtual std::string GetDeviceDocument() const = 0;
  virtual std::string GetDeviceStateDocument() const = 0;
  virtual std::string GetCustomButtonsDocument() const = 0;

  virtual void SetSipProxyAddress(const std::string& address) = 0;
  virtual void SetRealm(const std::string& realm) = 0;
  virtual void Notify(const std::string& name, int first, int second) = 0;
  virtual void SetPopupTimeout(int seconds) = 0;
  virtual void SetFreeswitchRunning(bool running) = 0;
  virtual void CustomButtonPressed(int button) = 0;
  virtual void CustomButtonReleased(int button) = 0;
};

}  // namespace qv
