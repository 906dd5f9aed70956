#pragma once
// One FreeSWITCH event, or one message read from the event socket: a type,
// ordered headers with case-insensitive names, and an optional body.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "esl/EventType.h"
#include "esl/HeaderList.h"

namespace Json {
class Value;
}  // namespace Json

namespace esl {

// One header of an event, viewed in the event: valid while the event lives
// and gets no header added.
struct EventHeader {
  std::string_view name;
  std::string_view value;
};

class Event {
  // Where a header's name and value lie in text_, the value right after the
  // name: a captured event has some 300 of them, and a string each made
  // most of what decoding one cost.
  struct Slot {
    std::uint32_t offset;
    std::uint32_t name_size;
    std::uint32_t value_size;
  };

 public:
  class HeaderIterator {
   public:
    HeaderIterator(const char* text, const Slot* slot) : text_(text), slot_(slot) {}
    EventHeader operator*() const {
      return {{text_ + slot_->offset, slot_->name_size},
              {text_ + slot_->offset + slot_->name_size, slot_->value_size}};
    }
    HeaderIterator& operator++() {
      ++slot_;
      return *this;
    }
    bool operator==(const HeaderIterator& other) const { return slot_ == other.slot_; }
    bool operator!=(const HeaderIterator& other) const { return slot_ != other.slot_; }

   private:
    const char* text_;
    const Slot* slot_;
  };

  // The headers in order, as a range of EventHeader.
  class HeaderRange {
   public:
    HeaderRange(const char* text, const Slot* begin, const Slot* end)
        : text_(text), begin_(begin), end_(end) {}
    HeaderIterator begin() const { return {text_, begin_}; }
    HeaderIterator end() const { return {text_, end_}; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
    bool empty() const { return begin_ == end_; }
    EventHeader operator[](std::size_t i) const { return *HeaderIterator(text_, begin_ + i); }

   private:
    const char* text_;
    const Slot* begin_;
    const Slot* end_;
  };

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

  HeaderRange Headers() const { return {text_.data(), slots_.data(), slots_.data() + slots_.size()}; }
  // The headers as name and value strings, for whoever keeps or edits them.
  HeaderList CopyHeaders() const;
  // First header of that name (case-insensitive), or none.
  std::optional<std::string_view> GetHeader(std::string_view name) const;
  std::string HeaderOr(std::string_view name, std::string_view fallback = {}) const;
  // Appends; an existing header of the same name stays.
  void AddHeader(std::string_view name, std::string_view value);

  void SetBody(std::string body) { body_ = std::move(body); }
  const std::string& Body() const { return body_; }
  bool HasBody() const { return !body_.empty(); }

  // For logs: "Name: value\n" per header, values as they are (not
  // URL-encoded); then, with a body, an empty line and the body.
  std::string Serialize() const;

 private:
  EventType type_;
  std::string text_;  // every header's name and value, one after the other
  std::vector<Slot> slots_;
  std::string body_;
};

// The general reader of event-json bodies, as FromJson uses it for what the
// flat reader declines: strict, one root, depth-limited. False when refused.
bool ParseJsonText(const std::string& json, Json::Value* root);

}  // namespace esl
