#pragma once
// The two sources of a SIP device: an intercom driver, and an external
// device of the directory that a mobile user's record mirrors.

#include "directory/ExternalDeviceList.h"
#include "directory/ISipDeviceSource.h"
#include "kestrin/interfaces/IIntercomProxy.h"

namespace qv_videointercom {

class DriverSource : public ISipDeviceSource {
 public:
  explicit DriverSource(qv::IIntercomProxy& driver) : driver_(driver) {}

  std::string SipUser() const override { return driver_.GetSipUser(); }
  std::string SipSecret() const override { return driver_.GetSipSecret(); }
  // Drivers know no e-mail.
  std::string Email() const override { return std::string(); }
  std::string DisplayName() const override { return driver_.GetDisplayName(); }
  std::string FullName() const override { return driver_.GetFullName(); }
  std::string RoomName() const override { return driver_.GetRoomName(); }
  int CurrentState() const override { return driver_.GetCurrentState(); }
  bool IsDoorStation() const override { return driver_.IsDoorStation(); }
  bool IsMobileUser() const override { return driver_.IsMobileUser(); }
  bool DeviceFlag() const override { return driver_.GetDeviceFlag(); }
  bool UseAltCamera() const override { return driver_.UseAltCamera(); }
  std::string AltCameraName() const override { return driver_.GetAltCameraName(); }
  qv::ID::Device AltCameraDeviceId() const override { return driver_.GetAltCameraDeviceId(); }
  qv::ID::Device AltCameraProxyId() const override { return driver_.GetAltCameraProxyId(); }
  int FurtherValue(int index) const override { return driver_.GetFurtherValue(index); }

 private:
  qv::IIntercomProxy& driver_;
};

// Reads the external device of its id from the list each time, so that an
// edit shows at once and a removed device reads as none. The list is read
// without a lock: like the records that hold this source, it is directory
// state, touched only on the agent's work queue (drivers reach both through
// the agent's interface, which hops onto that queue first). The list's
// owner keeps it alive as long as the records.
class ExternalDeviceSource : public ISipDeviceSource {
 public:
  ExternalDeviceSource(const ExternalDeviceList& devices, qv::ID::Device id) : devices_(devices), id_(id) {}

  std::string SipUser() const override;
  std::string SipSecret() const override;
  std::string Email() const override;
  std::string DisplayName() const override;
  // An external device has no full name of its own: its caller id names it.
  std::string FullName() const override;
  // Nor a room.
  std::string RoomName() const override { return std::string(); }
  int CurrentState() const override;
  bool IsDoorStation() const override;
  // What the record mirrors is a mobile user, also while it is gone.
  bool IsMobileUser() const override;
  // The constants a mobile device reports: device flag set, further values 0, 0, 5.
  bool DeviceFlag() const override { return true; }
  int FurtherValue(int index) const override { return index == 3 ? 5 : 0; }
  bool UseAltCamera() const override;
  std::string AltCameraName() const override;
  qv::ID::Device AltCameraDeviceId() const override;
  qv::ID::Device AltCameraProxyId() const override;

 private:
  template <typename T, typename Read>
  T Value(T none, Read read) const;

  const ExternalDeviceList& devices_;
  qv::ID::Device id_;
};

}  // namespace qv_videointercom
