#pragma once
// Types shared by the host and every driver it loads.

#include <cstdint>

// The plug-in is built with hidden visibility; host classes it uses keep
// default visibility so their type information is shared across the boundary.
#define QV_API __attribute__((visibility("default")))

namespace qv {
namespace ID {
using Device = std::uint32_t;
using Timer = std::uint32_t;
using Event = std::uint32_t;
using Variable = std::uint32_t;
}  // namespace ID

using DriverMultiplicity = int;
using ItemFilterFlags = std::uint32_t;

// Host timer units.
enum TimerUnit : int { kMilliseconds = 1, kSeconds = 2, kMinutes = 4, kHours = 8 };
}  // namespace qv
