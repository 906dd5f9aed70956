// The record of a channel event is written as jsoncpp writes it, whatever
// bytes the switch's headers hold.

#include "eventlink/EventParams.h"

#include <json/json.h>

#include <string>

#include <gtest/gtest.h>

#include "esl/Event.h"

namespace {

// Builds the expected record with jsoncpp, with no indentation and no comments: every field reads
// "empty" except event-name, which carries the raw header bytes.
std::string Jsoncpp(const std::string& name) {
  Json::Value record(Json::objectValue);
  const std::string keys[] = {"callee-aor", "caller-aor", "channel-name", "channel-uuid", "connect-uuid",
                              "event-date", "event-name", "network-ip",   "time-stamp"};
  for (const std::string& key : keys) record[key] = "empty";
  record["event-name"] = name;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  return Json::writeString(builder, record);
}

// Covers a quote, a backslash, a slash, DEL, control characters, bytes above 0x7F, and a NUL that
// the explicit length of 10 keeps inside the string.
TEST(eventlink_EventParams, WritesEveryByteAsJsoncppDoes) {
  const std::string names[] = {"CHANNEL_ANSWER",     "quote\" backslash\\ slash/ del\x7f",
                               "\b\f\n\r\t\x01\x1f", "caf\xc3\xa9 \xe2\x82\xac",
                               "cut \xc3",           std::string("nul\0inside", 10)};
  for (const std::string& name : names) {
    esl::Event event;
    event.AddHeader("Event-Name", name);
    EXPECT_EQ(qv_videointercom::EslEventParams(event), Jsoncpp(name)) << name;
  }
}

}  // namespace
