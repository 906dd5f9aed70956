#pragma once
// The "freeswitch_early_media" setting: what the FreeSWITCH beside the agent
// makes of early media on a door station's group call. "broadcast" (the
// default) is for a FreeSWITCH that knows "ignore_early_media=broadcast";
// "stock" for one that does not, where the first panel that answers 183
// would win the call: the bridge then ignores early media outright and
// plays a ring tone to the door station. Header only: the host checks the
// value at start without linking the plug-in.

#include <optional>
#include <string_view>

namespace qv_videointercom {

enum class FreeswitchEarlyMedia { kBroadcast, kStock };

inline constexpr char kFreeswitchEarlyMediaSetting[] = "freeswitch_early_media";

// The setting's value; empty reads as the default, anything else unknown is
// nullopt.
inline std::optional<FreeswitchEarlyMedia> ParseFreeswitchEarlyMedia(std::string_view text) {
  if (text.empty() || text == "broadcast") return FreeswitchEarlyMedia::kBroadcast;
  if (text == "stock") return FreeswitchEarlyMedia::kStock;
  return std::nullopt;
}

}  // namespace qv_videointercom
