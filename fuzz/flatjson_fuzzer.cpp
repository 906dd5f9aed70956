// The one-pass reader of event-json bodies against jsoncpp, read with the
// settings the event parser falls back to. Whatever the flat reader accepts,
// jsoncpp accepts too and finds the same members with the same values; what
// it declines goes to jsoncpp anyway.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "FuzzCheck.h"
#include "esl/Event.h"
#include "esl/FlatJson.h"

namespace {

// The flat reader's text for a number is the number as written.
bool SameNumber(const std::string& text, const Json::Value& value) {
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  return number == value.asDouble();
}

bool SameScalar(const std::string& text, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return text.empty();
    case Json::stringValue:
      return text == value.asString();
    case Json::booleanValue:
      return text == (value.asBool() ? "true" : "false");
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return SameNumber(text, value);
    default:
      return false;
  }
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find(separator, begin)) != std::string::npos;
       begin = end + separator.size())
    parts.push_back(text.substr(begin, end - begin));
  parts.push_back(text.substr(begin));
  return parts;
}

// Arrays are "ARRAY::a|:b".
bool SameValue(const std::string& text, const Json::Value& value) {
  if (!value.isArray()) return SameScalar(text, value);
  static const std::string kArray = "ARRAY::";
  if (text.compare(0, kArray.size(), kArray) != 0) return false;
  const std::string rest = text.substr(kArray.size());
  if (value.empty()) return rest.empty();
  const std::vector<std::string> items = Split(rest, "|:");
  bool separatorInAString = false;
  for (const Json::Value& item : value) {
    if (item.isArray() || item.isObject()) return false;
    if (item.isString() && item.asString().find("|:") != std::string::npos) separatorInAString = true;
  }
  // An item that holds the separator itself cuts the text differently.
  if (items.size() != value.size()) return separatorInAString;
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    if (!SameScalar(items[i], value[i]) && !separatorInAString) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string json = fuzzing::Text(data, size);
  std::vector<esl::FlatJsonMember> members;
  const bool flat = esl::ParseFlatJsonObject(json, &members);

  Json::Value root;
  const bool general = esl::ParseJsonText(json, &root);

  // The event parser reads what either reader takes.
  const bool event = esl::Event::FromJson(json) != nullptr;
  if (event != (flat || (general && root.isObject())))
    fuzzing::Fail("the event parser takes what neither reader takes, or refuses what one takes");

  if (!flat) return 0;
  if (!general) fuzzing::Fail("the flat reader accepts what jsoncpp refuses");
  if (!root.isObject()) fuzzing::Fail("the flat reader accepts a non-object");
  // jsoncpp keeps the last of members of the same name.
  std::map<std::string, std::string> last;
  for (const auto& member : members) last[member.name] = member.text;
  if (last.size() != root.size()) fuzzing::Fail("the flat reader and jsoncpp see different members");
  for (const auto& [name, text] : last) {
    const Json::Value* value = root.find(name.data(), name.data() + name.size());
    if (!value) fuzzing::Fail("member \"" + name + "\" is missing in jsoncpp's reading");
    if (!SameValue(text, *value)) fuzzing::Fail("member \"" + name + "\" differs: flat \"" + text + "\"");
  }
  return 0;
}
