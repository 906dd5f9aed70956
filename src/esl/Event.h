#pragma once
// One FreeSWITCH event, or one message read from the event socket: a type,
// ordered headers with case-insensitive names, and an optional body.

#include <memory>
#include <string>

#include "esl/EventType.h"
#include "esl/HeaderList.h"

namespace Json {
class Value;
}  // namespace Json

namespace esl {

class Event {
 public:
  explicit Event(EventType type = EventType::CUSTOM) : type_(type) {}

  // An event with its "Event-Name" header, and "Event-Subclass" after it when
  // |type| is CUSTOM and |subclass| is not empty.
  static std::unique_ptr<Event> Create(EventType type, const std::string& subclass = "");

  // The body of a "text/event-json" message: an object of header names to
  // values. Strings are kept as they are; numbers and booleans become their
  // text, null the empty text. A multi-valued header (an array) stays one
  // header in FreeSWITCH's ARRAY form, "ARRAY::first|:second". "_body"
  // becomes the body. Headers keep the order of the text. The type comes from
  // "Event-Name" (CUSTOM when missing or unknown). Null for malformed JSON, a
  // non-object, or nesting deeper than a FreeSWITCH event ever has.
  static std::unique_ptr<Event> FromJson(const std::string& json);

  // The body of a "text/event-plain" message: "Name: value" lines with
  // URL-encoded values, an empty line, then Content-Length bytes of body when
  // that header is present. Null when a line or the length is malformed.
  static std::unique_ptr<Event> FromPlain(const std::string& text);

  EventType Type() const { return type_; }
  void SetType(EventType type) { type_ = type; }

  const HeaderList& Headers() const { return headers_; }
  // First header of that name (case-insensitive), or null.
  const std::string* GetHeader(const std::string& name) const { return FindHeader(headers_, name); }
  std::string HeaderOr(const std::string& name, const std::string& fallback = "") const;
  // Appends; an existing header of the same name stays.
  void AddHeader(std::string name, std::string value);
  // Removes every header of that name; false when there was none.
  bool DelHeader(const std::string& name);

  void SetBody(std::string body) { body_ = std::move(body); }
  const std::string& Body() const { return body_; }
  bool HasBody() const { return !body_.empty(); }

  // For logs: "Name: value\n" per header, values as they are (not
  // URL-encoded); then, with a body, an empty line and the body.
  std::string Serialize() const;

 private:
  EventType type_;
  HeaderList headers_;
  std::string body_;
};

// The general reader of event-json bodies, as FromJson uses it for what the
// flat reader declines: strict, one root, depth-limited. False when refused.
bool ParseJsonText(const std::string& json, Json::Value* root);

}  // namespace esl
