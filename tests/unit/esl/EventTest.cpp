/*
 * Tests the ESL event layer. This covers status and event type names, building events, header
 * lookup and serialisation, decoding JSON and plain-text events (mostly captured FreeSWITCH
 * events), and URL encoding. KeysInOrder uses jsoncpp to list JSON keys in the order they appear
 * in the text, so header order after FromJson can be checked against the capture.
 */
#include "esl/Event.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "EslTestSupport.h"
#include "esl/EventType.h"
#include "esl/Status.h"
#include "esl/UrlCodec.h"
#include "fsemu/EventEncoder.h"

namespace {

using esl::Event;
using esl::EventType;

// Each status maps to its uppercase name, and any other number maps to "UNKNOWN".
TEST(Status, Texts) {
  EXPECT_STREQ(esl::StatusText(esl::Status::Success), "SUCCESS");
  EXPECT_STREQ(esl::StatusText(esl::Status::Fail), "FAIL");
  EXPECT_STREQ(esl::StatusText(esl::Status::Break), "BREAK");
  EXPECT_STREQ(esl::StatusText(esl::Status::Disconnected), "DISCONNECTED");
  EXPECT_STREQ(esl::StatusText(esl::Status::GenErr), "GENERR");
  EXPECT_STREQ(esl::StatusText(static_cast<esl::Status>(5)), "UNKNOWN");
  EXPECT_STREQ(esl::StatusText(static_cast<esl::Status>(-1)), "UNKNOWN");
}

TEST(EventType, NamesAndNumbersAgree) {
  // Numbers the agent relies on, and names seen on the wire.
  const std::pair<const char*, int> known[] = {
      {"CUSTOM", 0},
      {"CHANNEL_CREATE", 2},
      {"CHANNEL_DESTROY", 3},
      {"CHANNEL_STATE", 4},
      {"CHANNEL_CALLSTATE", 5},
      {"CHANNEL_ANSWER", 6},
      {"CHANNEL_HANGUP", 7},
      {"CHANNEL_EXECUTE", 9},
      {"CHANNEL_PROGRESS", 15},
      {"CHANNEL_OUTGOING", 17},
      {"API", 23},
      {"INBOUND_CHAN", 25},
      {"OUTBOUND_CHAN", 26},
      {"STARTUP", 27},
      {"SHUTDOWN", 28},
      {"BACKGROUND_JOB", 46},
      {"HEARTBEAT", 50},
      {"REQUEST_PARAMS", 62},
      {"GENERAL", 64},
      {"SEND_INFO", 69},
      {"RECV_INFO", 70},
  };
  // Each pair is checked both ways: the name to its number through EventTypeFromName, and the
  // number back to its name through EventName.
  for (const auto& [name, number] : known) {
    EventType type;
    ASSERT_TRUE(esl::EventTypeFromName(name, &type)) << name;
    EXPECT_EQ(static_cast<int>(type), number) << name;
    EXPECT_STREQ(esl::EventName(static_cast<EventType>(number)), name);
  }
  // Every number from 0 through ALL must round-trip through its name. A number without a name
  // fails the lookup, and a name used twice would come back with the wrong number.
  for (int i = 0; i <= static_cast<int>(EventType::ALL); ++i) {
    EventType type;
    ASSERT_TRUE(esl::EventTypeFromName(esl::EventName(static_cast<EventType>(i)), &type)) << i;
    EXPECT_EQ(static_cast<int>(type), i);
  }
  EXPECT_STREQ(esl::EventName(EventType::SOCKET_DATA), "SOCKET_DATA");
  EXPECT_STREQ(esl::EventName(EventType::ALL), "ALL");
  // Numbers outside 0..ALL give an empty name, not a null pointer.
  EXPECT_STREQ(esl::EventName(static_cast<EventType>(static_cast<int>(EventType::ALL) + 1)), "");
  EXPECT_STREQ(esl::EventName(static_cast<EventType>(-1)), "");
}

TEST(EventType, LookupIsCaseInsensitiveAndExact) {
  EventType type = EventType::ALL;
  EXPECT_TRUE(esl::EventTypeFromName("channel_create", &type));
  EXPECT_EQ(type, EventType::CHANNEL_CREATE);
  // The lookup rejects an empty name, an unknown name, a prefix, a trailing space and a name
  // followed by an embedded NUL, so the whole text must match.
  const std::string bad_names[] = {"", "NO_SUCH_EVENT", "CHANNEL", "CHANNEL_CREATE ",
                                   std::string("API\0X", 5)};
  for (const auto& bad : bad_names) {
    type = EventType::ALL;
    EXPECT_FALSE(esl::EventTypeFromName(bad, &type)) << bad;
    // When the lookup fails, the out value keeps what it held before.
    EXPECT_EQ(type, EventType::ALL) << "left untouched";
  }
  EXPECT_STREQ(esl::EventFormatName(esl::EventFormat::Json), "json");
  EXPECT_STREQ(esl::EventFormatName(esl::EventFormat::Plain), "plain");
  EXPECT_STREQ(esl::EventFormatName(esl::EventFormat::Xml), "xml");
}

TEST(Event, CreateHeadersAndSerialize) {
  // Create adds Event-Name and, for CUSTOM only, Event-Subclass. Other types ignore the subclass
  // argument.
  auto custom = Event::Create(EventType::CUSTOM, "sofia::register");
  EXPECT_EQ(custom->Type(), EventType::CUSTOM);
  EXPECT_EQ(custom->CopyHeaders(),
            (esl::HeaderList{{"Event-Name", "CUSTOM"}, {"Event-Subclass", "sofia::register"}}));
  EXPECT_EQ(Event::Create(EventType::SEND_INFO, "ignored")->CopyHeaders(),
            (esl::HeaderList{{"Event-Name", "SEND_INFO"}}));

  Event event(EventType::SEND_INFO);
  event.AddHeader("profile", "commserver");
  event.AddHeader("to-uri", "sip:freeswitch@10.0.0.2");
  event.AddHeader("Profile", "second");
  // AddHeader keeps duplicates in the order added. GetHeader matches names in any case and returns
  // the first match.
  EXPECT_EQ(*event.GetHeader("PROFILE"), "commserver") << "first of the name, any case";
  EXPECT_EQ(event.HeaderOr("missing", "fallback"), "fallback");
  EXPECT_FALSE(event.GetHeader("missing"));
  EXPECT_FALSE(event.HasBody());
  // Serialize writes one "name: value" line per header. A body follows after a blank line, with no
  // Content-Length added.
  EXPECT_EQ(event.Serialize(), "profile: commserver\nto-uri: sip:freeswitch@10.0.0.2\nProfile: second\n");

  event.SetBody("a b%");
  EXPECT_EQ(event.Serialize(),
            "profile: commserver\nto-uri: sip:freeswitch@10.0.0.2\nProfile: second\n\na b%")
      << "values and body as they are, not URL-encoded";
  const auto headers = event.Headers();
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[1].name, "to-uri");
  EXPECT_EQ(headers[1].value, "sip:freeswitch@10.0.0.2");

  Event copy = event;  // a copy views its own text
  event = Event(EventType::CUSTOM);
  // After the original is reassigned, the copy still reads its own headers.
  EXPECT_EQ(copy.HeaderOr("to-uri"), "sip:freeswitch@10.0.0.2");
  EXPECT_EQ(event.Headers().size(), 0u);
}

// Key order of a JSON object as written, from where each key stands in the
// text (the samples have no key text inside values).
std::vector<std::string> KeysInOrder(const std::string& json) {
  // jsoncpp returns member names sorted, not in text order. Each name's quoted key is therefore
  // found in the raw text and the names are sorted by that position; a key never found sorts last.
  Json::Value root;
  std::istringstream(json) >> root;
  std::vector<std::pair<size_t, std::string>> keys;
  for (const auto& name : root.getMemberNames()) keys.emplace_back(json.find("\"" + name + "\":"), name);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> names;
  for (const auto& key : keys) names.push_back(key.second);
  return names;
}

class EventFromCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(EventFromCapture, KeepsEveryHeaderInOrder) {
  const std::string json = esltest::CaptureJson(esltest::ReadData(std::string("esl/events/") + GetParam()));
  const auto event = Event::FromJson(json);
  ASSERT_TRUE(event);
  std::vector<std::string> expected = KeysInOrder(json);
  // "_body" holds the body, not a header, so it is dropped from the expected header list.
  const auto body_key = std::find(expected.begin(), expected.end(), "_body");
  const bool has_body = body_key != expected.end();
  if (has_body) expected.erase(body_key);
  std::vector<std::string> names;
  for (const esl::EventHeader header : event->Headers()) names.emplace_back(header.name);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(event->HasBody(), has_body);
  if (has_body) {
    // When there is a body, Content-Length equals its size in bytes.
    EXPECT_EQ(event->HeaderOr("Content-Length"), std::to_string(event->Body().size()));
  }

  EventType type;
  // The event's type comes from its Event-Name header.
  ASSERT_TRUE(esl::EventTypeFromName(event->HeaderOr("Event-Name"), &type));
  EXPECT_EQ(event->Type(), type);
}

INSTANTIATE_TEST_SUITE_P(Captures, EventFromCapture,
                         ::testing::Values("0002-STARTUP.raw", "0011-BACKGROUND_JOB.raw",
                                           "0014-CUSTOM-sofia__register.raw", "0019-CHANNEL_STATE.raw",
                                           "0021-CHANNEL_CREATE.raw", "0037-CHANNEL_ANSWER.raw",
                                           "0045-CUSTOM-sofia__gateway_state.raw", "0046-RECV_INFO.raw",
                                           "0049-CHANNEL_HANGUP.raw", "0056-CHANNEL_DESTROY.raw",
                                           "0086-CUSTOM-sofia__profile_start.raw", "9002-SHUTDOWN.raw"));

TEST(EventFromJson, CustomBodyAndArrays) {
  const auto gateway = Event::FromJson(
      esltest::CaptureJson(esltest::ReadData("esl/events/0045-CUSTOM-sofia__gateway_state.raw")));
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->Type(), EventType::CUSTOM);
  // In this capture Event-Subclass comes before Event-Name, and FromJson keeps that order.
  EXPECT_EQ(gateway->CopyHeaders().at(0), (esl::Header{"Event-Subclass", "sofia::gateway_state"}));
  EXPECT_EQ(gateway->CopyHeaders().at(1), (esl::Header{"Event-Name", "CUSTOM"}));

  const auto info = Event::FromJson(esltest::CaptureJson(esltest::ReadData("esl/events/0046-RECV_INFO.raw")));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Type(), EventType::RECV_INFO);
  EXPECT_EQ(info->Body(), "hello-from-1001\r\n");
  // "_body" becomes the body and is not kept as a header.
  EXPECT_FALSE(info->GetHeader("_body"));

  const auto hangup =
      Event::FromJson(esltest::CaptureJson(esltest::ReadData("esl/events/0049-CHANNEL_HANGUP.raw")));
  ASSERT_TRUE(hangup);
  // An array becomes "ARRAY::" followed by its items joined with "|:".
  EXPECT_EQ(hangup->HeaderOr("variable_DP_MATCH"), "ARRAY::1002|:1002");
  EXPECT_EQ(hangup->HeaderOr("variable_originate_causes"),
            "ARRAY::6f095d10-4af9-4870-a134-1102cd6aed69;NONE|:6f095d10-4af9-4870-a134-1102cd6aed69;NONE");
}

TEST(EventFromJson, ValuesTypesAndNames) {
  const auto event = Event::FromJson(
      R"({"Event-Name":"NOT_AN_EVENT","n":5,"t":true,"z":null,"o":{"x":"y"},"a":["x",1],"bad":[{}],"_body":7,)"
      R"("esc":"a\nb\u0000c"})");
  ASSERT_TRUE(event);
  // An unknown Event-Name gives CUSTOM.
  EXPECT_EQ(event->Type(), EventType::CUSTOM) << "an unknown name";
  EXPECT_EQ(event->HeaderOr("n"), "5");
  EXPECT_EQ(event->HeaderOr("t"), "true");
  EXPECT_EQ(event->HeaderOr("z", "absent"), "");
  EXPECT_FALSE(event->GetHeader("o")) << "nested objects are no header";
  EXPECT_FALSE(event->GetHeader("bad"));
  EXPECT_EQ(event->HeaderOr("a"), "ARRAY::x|:1");
  EXPECT_EQ(event->HeaderOr("esc"), std::string("a\nb\0c", 5));
  EXPECT_EQ(event->Body(), "7");

  // Escapes in a name, in array items and in the value after an escaped name:
  // each is unescaped apart from the text around it.
  const auto escaped = Event::FromJson(R"({"na\u006de":"plain","n\"2":"x\\y","arr":["a\"b","c\u00e9"]})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->HeaderOr("name"), "plain");
  EXPECT_EQ(escaped->HeaderOr("n\"2"), "x\\y");
  EXPECT_EQ(escaped->HeaderOr("arr"), "ARRAY::a\"b|:c\xc3\xa9");

  // A missing Event-Name also gives CUSTOM, and an empty object is still a valid event.
  const auto unnamed = Event::FromJson(R"({"Unique-ID":"x"})");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->Type(), EventType::CUSTOM);
  EXPECT_TRUE(Event::FromJson("{}"));
}

TEST(EventFromJson, MalformedIsNull) {
  // 5000 levels of nested arrays, alone and as a value, must give null.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string deep_object = "{\"a\":" + deep + "}";
  const std::string bad_texts[] = {"",
                                   "   ",
                                   "[]",
                                   "\"text\"",
                                   "42",
                                   "{",
                                   "{\"a\":}",
                                   "{\"a\":\"b\"} trailing",
                                   "{\"a\":\"b\"}{}",
                                   "{'a':'b'}",
                                   "{\"a\":\"\\u12\"}",
                                   std::string("{\"a\":\"b\"\0}", 11),
                                   deep,
                                   deep_object};
  for (const auto& bad : bad_texts) {
    EXPECT_EQ(Event::FromJson(bad), nullptr) << bad.substr(0, 40);
  }
}

TEST(EventFromPlain, RoundTripWithTheSwitchEncoding) {
  for (const char* file :
       {"0046-RECV_INFO.raw", "0049-CHANNEL_HANGUP.raw", "0014-CUSTOM-sofia__register.raw"}) {
    const auto original =
        Event::FromJson(esltest::CaptureJson(esltest::ReadData(std::string("esl/events/") + file)));
    ASSERT_TRUE(original);
    // EncodePlain renders headers in the switch's plain format. FromPlain must invert it exactly,
    // keeping type, header order and body.
    const std::string plain = fsemu::EncodePlain(original->CopyHeaders(), original->Body());
    const auto decoded = Event::FromPlain(plain);
    ASSERT_TRUE(decoded) << file;
    EXPECT_EQ(decoded->Type(), original->Type()) << file;
    EXPECT_EQ(decoded->CopyHeaders(), original->CopyHeaders()) << file;
    EXPECT_EQ(decoded->Body(), original->Body()) << file;
  }
  // Plain lines may end in CRLF, and values are URL-decoded, so %20 becomes a space.
  const auto event = Event::FromPlain("Event-Name: API\r\nAPI-Command: show%20calls\r\n\r\n");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Type(), EventType::API);
  EXPECT_EQ(event->HeaderOr("API-Command"), "show calls");
}

TEST(EventFromPlain, MalformedIsNull) {
  // Rejected texts are a line without a colon, an empty name, a body shorter than its
  // Content-Length, and a length that is not a number or is negative.
  for (const char* bad :
       {"Event-Name: API\nno colon here\n\n", ": no name\n\n", "Event-Name: API\nContent-Length: 10\n\nshort",
        "Content-Length: x\n\nabc", "Content-Length: -1\n\n"}) {
    EXPECT_EQ(Event::FromPlain(bad), nullptr) << bad;
  }
}

TEST(UrlCodec, SwitchEncoding) {
  // Letters, digits and _ . - , / pass through. Every other byte, including ':', '@', '+', '~',
  // '*', control bytes, non-ASCII bytes and NUL, becomes %XX in uppercase hex.
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a%20b"},
      {"fd00::2", "fd00%3A%3A2"},
      {"Sat, 12 Dec 2026", "Sat,%2012%20Dec%202026"},
      {"azAZ09_.-,/", "azAZ09_.-,/"},
      {"1001@127.0.0.1", "1001%40127.0.0.1"},
      {"+&=%?#~*", "%2B%26%3D%25%3F%23%7E%2A"},
      {"\r\n\x7f\xc3\xa9", "%0D%0A%7F%C3%A9"},
      {std::string("\0", 1), "%00"},
  };
  // Each pair must round-trip in both directions.
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(esl::UrlEncode(text), encoded);
    EXPECT_EQ(esl::UrlDecode(encoded), text);
  }
  // Decoding accepts lowercase hex. A trailing or incomplete % or bad hex digits stay as written,
  // and '+' is not turned into a space.
  EXPECT_EQ(esl::UrlDecode("%3a%3A"), "::");
  EXPECT_EQ(esl::UrlDecode("100%"), "100%");
  EXPECT_EQ(esl::UrlDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(esl::UrlDecode("a+b"), "a+b");
}

}  // namespace
