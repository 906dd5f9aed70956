#pragma once
// Where a SIP device reads its live attributes: the driver of a touch panel
// or door station, or the external device a mobile user's record mirrors.

#include <string>

#include "kestrin/Api.h"

namespace qv_videointercom {

class ISipDeviceSource {
 public:
  virtual ~ISipDeviceSource() = default;

  virtual std::string SipUser() const = 0;
  virtual std::string SipSecret() const = 0;
  virtual std::string Email() const = 0;
  virtual std::string DisplayName() const = 0;
  virtual std::string FullName() const = 0;
  virtual std::string RoomName() const = 0;
  virtual int CurrentState() const = 0;
  virtual bool IsDoorStation() const = 0;
  virtual bool IsMobileUser() const = 0;
  virtual bool DeviceFlag() const = 0;
  virtual bool UseAltCamera() const = 0;
  virtual std::string AltCameraName() const = 0;
  virtual qv::ID::Device AltCameraDeviceId() const = 0;
  virtual qv::ID::Device AltCameraProxyId() const = 0;
  // The first, second and third further values (|index| 1 to 3); 0 otherwise.
  virtual int FurtherValue(int index) const = 0;
};

}  // namespace qv_videointercom
