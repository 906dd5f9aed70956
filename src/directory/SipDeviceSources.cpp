/*
 * Answers each getter of a mirrored external device by looking the device up again on every call
 * through one template, so every getter is a lambda reading one field plus the value to report
 * when the id has left the list. Nothing is cached, which is why an edit or a removal shows on the
 * next read.
 */
#include "directory/SipDeviceSources.h"

namespace qv_videointercom {

// The found device is held in a local for the duration of the read; the cast lets a read whose
// result type differs from T, such as the state field, fit the declared return.
template <typename T, typename Read>
T ExternalDeviceSource::Value(T none, Read read) const {
  SharedExSipDevice device = devices_.Find(id_);
  return device ? static_cast<T>(read(*device)) : none;
}

std::string ExternalDeviceSource::SipUser() const {
  return Value(std::string(), [](const ExternalSipDevice& d) { return d.SipUser(); });
}

std::string ExternalDeviceSource::SipSecret() const {
  return Value(std::string(), [](const ExternalSipDevice& d) { return d.Password(); });
}

std::string ExternalDeviceSource::Email() const {
  return Value(std::string(), [](const ExternalSipDevice& d) { return d.Email(); });
}

std::string ExternalDeviceSource::DisplayName() const {
  return Value(std::string(), [](const ExternalSipDevice& d) { return d.DisplayName(); });
}

std::string ExternalDeviceSource::FullName() const {
  return Value(std::string(), [](const ExternalSipDevice& d) { return d.CallerId(); });
}

int ExternalDeviceSource::CurrentState() const {
  // 1 is the state reported for a device that is no longer listed.
  return Value(1, [](const ExternalSipDevice& d) { return d.Fields().currentState; });
}

bool ExternalDeviceSource::IsDoorStation() const {
  return Value(false, [](const ExternalSipDevice& d) { return d.IsDoorStation(); });
}

bool ExternalDeviceSource::IsMobileUser() const {
  // Unlike the other flags, which default to false, a vanished device still reads as a mobile
  // user.
  return Value(true, [](const ExternalSipDevice& d) { return d.IsMobileUser(); });
}

bool ExternalDeviceSource::UseAltCamera() const {
  return Value(false, [](const ExternalSipDevice& d) { return d.UseAltCamera(); });
}

std::string ExternalDeviceSource::AltCameraName() const {
  return Value(std::string(), [](const ExternalSipDevice& d) { return d.AltCameraName(); });
}

qv::ID::Device ExternalDeviceSource::AltCameraDeviceId() const {
  return Value(qv::ID::Device{0}, [](const ExternalSipDevice& d) { return d.AltCameraDeviceId(); });
}

qv::ID::Device ExternalDeviceSource::AltCameraProxyId() const {
  return Value(qv::ID::Device{0}, [](const ExternalSipDevice& d) { return d.AltCameraProxyId(); });
}

}  // namespace qv_videointercom
