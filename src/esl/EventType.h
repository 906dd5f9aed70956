#pragma once
// FreeSWITCH event types with FreeSWITCH's own numbering, and the event
// formats of the "event" command. Only the names travel on the wire; nothing
// relies on the numbers past RECV_INFO.

#include <string>
#include <string_view>

namespace esl {

// NOLINTBEGIN(readability-identifier-naming): FreeSWITCH's names.
enum class EventType : int {
  CUSTOM = 0,
  CLONE = 1,
  CHANNEL_CREATE = 2,
  CHANNEL_DESTROY = 3,
  CHANNEL_STATE = 4,
  CHANNEL_CALLSTATE = 5,
  CHANNEL_ANSWER = 6,
  CHANNEL_HANGUP = 7,
  CHANNEL_HANGUP_COMPLETE = 8,
  CHANNEL_EXECUTE = 9,
  CHANNEL_EXECUTE_COMPLETE = 10,
  CHANNEL_HOLD = 11,
  CHANNEL_UNHOLD = 12,
  CHANNEL_BRIDGE = 13,
  CHANNEL_UNBRIDGE = 14,
  CHANNEL_PROGRESS = 15,
  CHANNEL_PROGRESS_MEDIA = 16,
  CHANNEL_OUTGOING = 17,
  CHANNEL_PARK = 18,
  CHANNEL_UNPARK = 19,
  CHANNEL_APPLICATION = 20,
  CHANNEL_ORIGINATE = 21,
  CHANNEL_UUID = 22,
  API = 23,
  LOG = 24,
  INBOUND_CHAN = 25,
  OUTBOUND_CHAN = 26,
  STARTUP = 27,
  SHUTDOWN = 28,
  PUBLISH = 29,
  UNPUBLISH = 30,
  TALK = 31,
  NOTALK = 32,
  SESSION_CRASH = 33,
  MODULE_LOAD = 34,
  MODULE_UNLOAD = 35,
  DTMF = 36,
  MESSAGE = 37,
  PRESENCE_IN = 38,
  NOTIFY_IN = 39,
  PRESENCE_OUT = 40,
  PRESENCE_PROBE = 41,
  MESSAGE_WAITING = 42,
  MESSAGE_QUERY = 43,
  ROSTER = 44,
  CODEC = 45,
  BACKGROUND_JOB = 46,
  DETECTED_SPEECH = 47,
  DETECTED_TONE = 48,
  PRIVATE_COMMAND = 49,
  HEARTBEAT = 50,
  TRAP = 51,
  ADD_SCHEDULE = 52,
  DEL_SCHEDULE = 53,
  EXE_SCHEDULE = 54,
  RE_SCHEDULE = 55,
  RELOADXML = 56,
  NOTIFY = 57,
  PHONE_FEATURE = 58,
  PHONE_FEATURE_SUBSCRIBE = 59,
  SEND_MESSAGE = 60,
  RECV_MESSAGE = 61,
  REQUEST_PARAMS = 62,
  CHANNEL_DATA = 63,
  GENERAL = 64,
  COMMAND = 65,
  SESSION_HEARTBEAT = 66,
  CLIENT_DISCONNECTED = 67,
  SERVER_DISCONNECTED = 68,
  SEND_INFO = 69,
  RECV_INFO = 70,
  RECV_RTCP_MESSAGE = 71,
  CALL_SECURE = 72,
  NAT = 73,
  RECORD_START = 74,
  RECORD_STOP = 75,
  PLAYBACK_START = 76,
  PLAYBACK_STOP = 77,
  CALL_UPDATE = 78,
  FAILURE = 79,
  SOCKET_DATA = 80,
  MEDIA_BUG_START = 81,
  MEDIA_BUG_STOP = 82,
  CONFERENCE_DATA_QUERY = 83,
  CONFERENCE_DATA = 84,
  CALL_SETUP_REQ = 85,
  CALL_SETUP_RESULT = 86,
  CALL_DETAIL = 87,
  DEVICE_STATE = 88,
  TEXT = 89,
  SHUTDOWN_REQUESTED = 90,
  ALL = 91,
};
// NOLINTEND(readability-identifier-naming)

// The name FreeSWITCH uses on the wire ("CHANNEL_CREATE"); "" for a value
// outside the table.
const char* EventName(EventType type);

// Case-insensitive, like the event socket's own "event" command. False
// (and |type| untouched) for an unknown name.
bool EventTypeFromName(std::string_view name, EventType* type);

enum class EventFormat : int { Plain = 0, Xml = 1, Json = 2 };

// "plain", "xml", "json"; "" for any other value.
const char* EventFormatName(EventFormat format);

}  // namespace esl
