/*
 * Builds and reads FreeSWITCH events. Create makes one with its name header, FromJson and
 * FromPlain decode the two text bodies of the event socket, and Serialize writes the headers back
 * as lines. Every header's name and value are appended to one text buffer, with a slot per header
 * holding its offset and sizes, so lookups walk the slots in order. FromJson tries the one-pass
 * flat reader first and reparses with jsoncpp only when that reader declines. Both decoders set
 * the type last, from the Event-Name header.
 */
#include "esl/Event.h"

#include <algorithm>
#include <exception>

#include <json/json.h>

#include "esl/FlatJson.h"
#include "esl/UrlCodec.h"

namespace esl {
namespace {

// FreeSWITCH's events are flat; anything deeper is not an event.
constexpr int kJsonDepthLimit = 16;

// Null becomes the empty text, and numbers and booleans become their jsoncpp text. Arrays and
// objects return false and leave |out| untouched.
bool ScalarText(const Json::Value& value, std::string* out) {
  switch (value.type()) {
    case Json::nullValue:
      out->clear();
      return true;
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
      *out = value.asString();
      return true;
    default:
      return false;
  }
}

// Items are joined in order, so ["a",1] gives "ARRAY::a|:1" and an empty array gives "ARRAY::". An
// item that is itself an array or object makes the whole header fail, and |out| is written only on
// success.
bool HeaderText(const Json::Value& value, std::string* out) {
  if (!value.isArray()) return ScalarText(value, out);
  std::string joined = "ARRAY::";
  std::string item;
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    if (!ScalarText(value[i], &item)) return false;
    if (i > 0) joined += "|:";
    joined += item;
  }
  *out = std::move(joined);
  return true;
}

// Uses the first Event-Name header, matched case-insensitively. A missing or unknown name gives
// CUSTOM.
EventType TypeFromHeaders(const Event& event) {
  EventType type = EventType::CUSTOM;
  const auto name = event.GetHeader("Event-Name");
  if (name && EventTypeFromName(*name, &type)) return type;
  return EventType::CUSTOM;
}

// Digits only, with no sign or space, and at most 12 of them. With limit 10, "7" gives 7, while
// "11", "" and "+5" give false.
bool ParseLength(std::string_view text, size_t limit, size_t* length) {
  if (text.empty() || text.size() > 12) return false;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (value > limit) return false;
  *length = value;
  return true;
}

}  // namespace

// Only an object or array root is accepted, and trailing text, comments, NaN and Infinity are
// refused. Nesting is limited to kJsonDepthLimit levels.
bool ParseJsonText(const std::string& json, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  builder["strictRoot"] = true;
  builder["failIfExtra"] = true;
  builder["allowSpecialFloats"] = false;
  builder["stackLimit"] = kJsonDepthLimit;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(json.data(), json.data() + json.size(), root, &errors);
  } catch (const std::exception&) {
    return false;  // the depth limit is reported by an exception
  }
}

std::unique_ptr<Event> Event::Create(EventType type, const std::string& subclass) {
  auto event = std::make_unique<Event>(type);
  event->AddHeader("Event-Name", EventName(type));
  if (type == EventType::CUSTOM && !subclass.empty()) event->AddHeader("Event-Subclass", subclass);
  return event;
}

std::unique_ptr<Event> Event::FromJson(const std::string& json) {
  // Events are flat: read them in one pass; the general parser only decides
  // what the flat reader declines.
  auto event = std::make_unique<Event>();
  // Names and values take about the room of their text; some 40 bytes of
  // text per member: room for a captured event's at once.
  event->text_.reserve(json.size());
  // One slot per 32 bytes of JSON, so a 6400-byte body reserves 201 slots.
  event->slots_.reserve(json.size() / 32 + 1);
  const bool flat = ReadFlatJsonObject(json, [&event](std::string_view name, std::string_view text) {
    if (name != "_body") {
      event->AddHeader(name, text);
    } else if (text.substr(0, 7) != "ARRAY::") {
      event->body_.assign(text);
    }
  });
  if (flat) {
    event->SetType(TypeFromHeaders(*event));
    return event;
  }
  Json::Value root;
  // Text that jsoncpp rejects, or a root that is not an object, gives no event.
  if (!ParseJsonText(json, &root)) return nullptr;
  if (!root.isObject()) return nullptr;

  // jsoncpp keeps members sorted by name; their offsets give back the order
  // of the text (CUSTOM events list Event-Subclass first).
  struct Member {
    ptrdiff_t offset;
    std::string name;
    const Json::Value* value;
  };
  std::vector<Member> members;
  for (auto it = root.begin(); it != root.end(); ++it)
    members.push_back({it->getOffsetStart(), it.name(), &*it});
  // The sort is stable, but members of one object never share an offset.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.offset < b.offset; });

  event = std::make_unique<Event>();  // what the flat reader read before it declined goes
  std::string text;
  for (const auto& member : members) {
    const Json::Value& value = *member.value;
    if (member.name == "_body") {
      // A _body that is an array or object is dropped; _body never becomes a header.
      if (ScalarText(value, &text)) event->SetBody(text);
      continue;
    }
    // A member that is a nested object, or an array holding one, is skipped rather than failing
    // the event.
    if (HeaderText(value, &text)) event->AddHeader(member.name, text);
  }
  event->SetType(TypeFromHeaders(*event));
  return event;
}

// Reads lines up to the first empty line or the end of the text, stripping a trailing \r. For
// "Event-Name: API\n\nxyz" this gives one header, Event-Name = API, and leaves pos at the body
// "xyz".
std::unique_ptr<Event> Event::FromPlain(const std::string& text) {
  auto event = std::make_unique<Event>();
  size_t pos = 0;
  while (true) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end < text.size() ? end + 1 : end;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    // A line with no colon, or starting with one, makes the whole text malformed.
    if (colon == std::string::npos || colon == 0) return nullptr;
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
    // Only the value is URL-decoded; the name is kept as written.
    event->AddHeader(line.substr(0, colon), UrlDecode(line.substr(valueStart)));
    if (pos >= text.size()) break;
  }
  if (const auto lengthText = event->GetHeader("Content-Length")) {
    size_t length = 0;
    // The length may not exceed the bytes left after the blank line. With 5 bytes left, a
    // Content-Length of 7 gives null, and bytes past the length are ignored.
    if (!ParseLength(*lengthText, text.size() - pos, &length)) return nullptr;
    event->SetBody(text.substr(pos, length));
  }
  event->SetType(TypeFromHeaders(*event));
  return event;
}

HeaderList Event::CopyHeaders() const {
  HeaderList headers;
  headers.reserve(slots_.size());
  for (const EventHeader header : Headers()) headers.emplace_back(header.name, header.value);
  return headers;
}

std::optional<std::string_view> Event::GetHeader(std::string_view name) const {
  // Linear scan; AddHeader keeps duplicates, so the earliest one wins.
  for (const EventHeader header : Headers()) {
    if (HeaderNameEquals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::string Event::HeaderOr(std::string_view name, std::string_view fallback) const {
  return std::string(GetHeader(name).value_or(fallback));
}

// The value is stored right after the name, at the current end of text_. Appending may reallocate
// text_ and slots_, which invalidates any EventHeader or HeaderRange taken before.
void Event::AddHeader(std::string_view name, std::string_view value) {
  // An event past 4 GB cannot come through the socket, whose body limit is
  // far below that.
  slots_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(name.size()),
                    static_cast<std::uint32_t>(value.size())});
  text_.append(name);
  text_.append(value);
}

std::string Event::Serialize() const {
  std::string out;
  for (const EventHeader header : Headers()) {
    out += header.name;
    out += ": ";
    out += header.value;
    out += '\n';
  }
  // No Content-Length header is written; an empty body adds nothing, not even the blank line.
  if (HasBody()) {
    out += '\n';
    out += body_;
  }
  return out;
}

}  // namespace esl
