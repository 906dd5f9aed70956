#pragma once
// Who the emulated switch says it is, and the time stamps FreeSWITCH puts in
// every event and every mod_xml_curl request. The defaults are those of the
// switch the captures were taken from.

#include <string>

namespace fsemu {

struct SwitchIdentity {
  std::string hostname = "vm";
  std::string switchname = "vm";
  std::string core_uuid = "3afceb5b-e255-435e-ad15-f309a43d3bf9";
  std::string ipv4 = "192.0.2.2";
  std::string ipv6 = "fd00::2";
};

struct EventStamp {
  std::string date_local;  // "2026-12-12 14:16:05"
  std::string date_gmt;    // "Sat, 12 Dec 2026 14:16:05 GMT"
  std::string timestamp;   // microseconds since the epoch
  std::string sequence;    // Event-Sequence

  // The current time and the next number of a process-wide sequence.
  static EventStamp Now();
};

// A random (version 4) UUID in the switch's lower-case form.
std::string NewUuid();

}  // namespace fsemu
