#pragma once
// Named parameters of FreeSWITCH documents, kept in the order they were first set.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrin/XmlNode.h"

namespace fsxml {

class XmlText;

// A parameter value: an integer or a text. Booleans are stored as the texts
// "true"/"false", which is how FreeSWITCH reads them.
class ParamValue {
 public:
  ParamValue() : value_(std::string()) {}
  explicit ParamValue(std::int32_t value) : value_(value) {}
  explicit ParamValue(std::string value) : value_(std::move(value)) {}

  bool IsInteger() const { return std::holds_alternative<std::int32_t>(value_); }
  // The decimal form of an integer, or the text itself.
  std::string Text() const;
  // The same without a copy; an integer's digits are written into |digits|.
  std::string_view View(std::array<char, 12>& digits) const;

  bool operator==(const ParamValue& other) const { return value_ == other.value_; }
  bool operator!=(const ParamValue& other) const { return !(*this == other); }

 private:
  std::variant<std::int32_t, std::string> value_;
};

// Map from name to value that iterates in first-insertion order; setting an
// existing name replaces its value where it stands. Entries live in a vector
// and a name is found by looking through it: a list holds a few entries to
// some 60 (a sofia profile), and a hash index cost a node per entry and a
// bucket array per list in every answer, a directory lookup's included.
class ParamList {
 public:
  using Entry = std::pair<std::string, ParamValue>;
  using const_iterator = std::vector<Entry>::const_iterator;

  void SetInt(const std::string& name, std::int32_t value) { Set(name, ParamValue(value)); }
  void SetText(const std::string& name, std::string value) { Set(name, ParamValue(std::move(value))); }
  void SetBool(const std::string& name, bool value) {
    Set(name, ParamValue(std::string(value ? "true" : "false")));
  }
  void Set(const std::string& name, ParamValue value);

  // Null when |name| was never set.
  const ParamValue* Find(const std::string& name) const;
  bool Contains(const std::string& name) const { return Find(name) != nullptr; }
  std::size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  void Reserve(std::size_t count);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // One |elementName| child per entry, with attributes "name" and "value".
  void AppendTo(qv::XmlNode& parent, const std::string& elementName) const;
  // The same elements as text.
  void AppendText(XmlText& xml, const char* elementName) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace fsxml
