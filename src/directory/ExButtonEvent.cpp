/*
 * Maps a press or release of an external device's custom button to a host event id and name; the
 * checked form also requires the device to exist.
 */
#include "directory/ExButtonEvent.h"

#include <limits>

#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

std::optional<ExButtonEvent> ComputeExButtonEvent(std::int64_t deviceId, std::int64_t button, bool pressed) {
  static const char* const kNames[] = {"NotUsed", "ExDeviceCustomButton1Pressed",
                                       "ExDeviceCustomButton2Pressed", "ExDeviceCustomButton1Released",
                                       "ExDeviceCustomButton2Released"};
  if ((button != 1 && button != 2) || deviceId <= kExternalIdBase || deviceId >= kNoDeviceId)
    return std::nullopt;
  // Releases follow presses: for device 101003, button 2 released gives index 4 and event 4 +
  // (101003 - 101000 - 1) * 4 = 12, named ExDeviceCustomButton2Released.
  const std::int64_t index = pressed ? button : button + 2;
  const std::int64_t event = index + (deviceId - kExternalIdBase - 1) * 4;
  // Large ids can exceed the event type, so the sum is checked in 64 bits before the cast.
  if (event > std::numeric_limits<qv::ID::Event>::max()) return std::nullopt;
  return ExButtonEvent{static_cast<qv::ID::Event>(event), kNames[index]};
}

std::optional<ExButtonEvent> CheckedExButtonEvent(const ExternalDeviceList& exdevices, std::int64_t deviceId,
                                                  std::int64_t button, bool pressed) {
  auto event = ComputeExButtonEvent(deviceId, button, pressed);
  if (!event || !exdevices.Find(ToDeviceId(deviceId))) {
    LOG4CPLUS_WARN(Log(), "fire_ex_button_event - Rejected button " << button << " of exdevice " << deviceId);
    return std::nullopt;
  }
  return event;
}

}  // namespace qv_videointercom
