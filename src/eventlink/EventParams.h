#pragma once
// The compact record of a channel event that goes with each call metric.

#include <string>

namespace esl {
class Event;
}

namespace qv_videointercom {

// "sofia/internal/1001@192.168.1.20:5060" gives "1001@192.168.1.20": the
// port goes, then everything up to the last slash.
std::string ChannelAor(const std::string& channelName);

// A JSON object of nine strings (members in key order, no blanks): event
// name and date, channel name, its uuid and call uuid, time stamp, caller and
// callee addresses of record, and the network address. A missing header
// reads "empty".
std::string EslEventParams(const esl::Event& event);

}  // namespace qv_videointercom
