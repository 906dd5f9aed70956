#pragma once
// Host events for the custom buttons of external devices: each external
// device owns four consecutive event ids (buttons 1 and 2, pressed and
// released), the first device above 101000 events 1 to 4.

#include <cstdint>
#include <optional>
#include <string>

#include "directory/ExternalDeviceList.h"

namespace qv_videointercom {

struct ExButtonEvent {
  qv::ID::Event id;
  std::string name;
};

// Empty for a button other than 1 or 2, an id at or below 101000, or an
// event id that does not fit.
std::optional<ExButtonEvent> ComputeExButtonEvent(std::int64_t deviceId, std::int64_t button, bool pressed);

// As above, and the id must name a device of |exdevices|; rejections are
// logged.
std::optional<ExButtonEvent> CheckedExButtonEvent(const ExternalDeviceList& exdevices, std::int64_t deviceId,
                                                  std::int64_t button, bool pressed);

}  // namespace qv_videointercom
