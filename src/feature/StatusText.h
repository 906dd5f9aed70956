#pragma once
// How the status document writes its values: times in UTC as
// "YYYY-MM-DDTHH:MM:SSZ", flags as "true" or "false".

#include <ctime>
#include <string>

namespace qv_videointercom {

inline std::string UtcText(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

inline const char* Flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace qv_videointercom
