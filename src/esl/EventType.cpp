/*
 * Maps event types to their FreeSWITCH wire names and back through one table indexed by the enum
 * value. It also names the three event formats. Lookup by name scans the table case-insensitively.
 */
#include "esl/EventType.h"

#include <strings.h>

#include <cstring>
#include <iterator>

namespace esl {
namespace {

// Indexed by the enum value.
constexpr const char* kNames[] = {
    "CUSTOM",
    "CLONE",
    "CHANNEL_CREATE",
    "CHANNEL_DESTROY",
    "CHANNEL_STATE",
    "CHANNEL_CALLSTATE",
    "CHANNEL_ANSWER",
    "CHANNEL_HANGUP",
    "CHANNEL_HANGUP_COMPLETE",
    "CHANNEL_EXECUTE",
    "CHANNEL_EXECUTE_COMPLETE",
    "CHANNEL_HOLD",
    "CHANNEL_UNHOLD",
    "CHANNEL_BRIDGE",
    "CHANNEL_UNBRIDGE",
    "CHANNEL_PROGRESS",
    "CHANNEL_PROGRESS_MEDIA",
    "CHANNEL_OUTGOING",
    "CHANNEL_PARK",
    "CHANNEL_UNPARK",
    "CHANNEL_APPLICATION",
    "CHANNEL_ORIGINATE",
    "CHANNEL_UUID",
    "API",
    "LOG",
    "INBOUND_CHAN",
    "OUTBOUND_CHAN",
    "STARTUP",
    "SHUTDOWN",
    "PUBLISH",
    "UNPUBLISH",
    "TALK",
    "NOTALK",
    "SESSION_CRASH",
    "MODULE_LOAD",
    "MODULE_UNLOAD",
    "DTMF",
    "MESSAGE",
    "PRESENCE_IN",
    "NOTIFY_IN",
    "PRESENCE_OUT",
    "PRESENCE_PROBE",
    "MESSAGE_WAITING",
    "MESSAGE_QUERY",
    "ROSTER",
    "CODEC",
    "BACKGROUND_JOB",
    "DETECTED_SPEECH",
    "DETECTED_TONE",
    "PRIVATE_COMMAND",
    "HEARTBEAT",
    "TRAP",
    "ADD_SCHEDULE",
    "DEL_SCHEDULE",
    "EXE_SCHEDULE",
    "RE_SCHEDULE",
    "RELOADXML",
    "NOTIFY",
    "PHONE_FEATURE",
    "PHONE_FEATURE_SUBSCRIBE",
    "SEND_MESSAGE",
    "RECV_MESSAGE",
    "REQUEST_PARAMS",
    "CHANNEL_DATA",
    "GENERAL",
    "COMMAND",
    "SESSION_HEARTBEAT",
    "CLIENT_DISCONNECTED",
    "SERVER_DISCONNECTED",
    "SEND_INFO",
    "RECV_INFO",
    "RECV_RTCP_MESSAGE",
    "CALL_SECURE",
    "NAT",
    "RECORD_START",
    "RECORD_STOP",
    "PLAYBACK_START",
    "PLAYBACK_STOP",
    "CALL_UPDATE",
    "FAILURE",
    "SOCKET_DATA",
    "MEDIA_BUG_START",
    "MEDIA_BUG_STOP",
    "CONFERENCE_DATA_QUERY",
    "CONFERENCE_DATA",
    "CALL_SETUP_REQ",
    "CALL_SETUP_RESULT",
    "CALL_DETAIL",
    "DEVICE_STATE",
    "TEXT",
    "SHUTDOWN_REQUESTED",
    "ALL",
};

// An enum value added without a name, or a name without a value, stops the build. A name at the
// wrong position still compiles and maps to the wrong type.
static_assert(std::size(kNames) == static_cast<size_t>(EventType::ALL) + 1, "one name per event type");

}  // namespace

const char* EventName(EventType type) {
  const int index = static_cast<int>(type);
  // Values cast from outside 0..91 give "" instead of reading past the table.
  if (index < 0 || index >= static_cast<int>(std::size(kNames))) return "";
  return kNames[index];
}

bool EventTypeFromName(std::string_view name, EventType* type) {
  // Scans all 92 names, so "channel_create" gives CHANNEL_CREATE (2). "all" also resolves, to ALL.
  for (size_t i = 0; i < std::size(kNames); ++i) {
    // Length first: a name with an embedded NUL must not match its prefix.
    if (name.size() == std::strlen(kNames[i]) && strncasecmp(name.data(), kNames[i], name.size()) == 0) {
      // |type| may be null, which turns the call into a pure membership test.
      if (type) *type = static_cast<EventType>(i);
      return true;
    }
  }
  return false;
}

const char* EventFormatName(EventFormat format) {
  switch (format) {
    case EventFormat::Plain:
      return "plain";
    case EventFormat::Xml:
      return "xml";
    case EventFormat::Json:
      return "json";
  }
  // Reached only for a value outside the three enumerators, such as static_cast<EventFormat>(3).
  return "";
}

}  // namespace esl
