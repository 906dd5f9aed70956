/*
 * Implements parameter values and the insertion-ordered list holding them, with their output as
 * "name"/"value" elements either as nodes or through XmlText.
 */
#include "fsxml/ParamList.h"

#include <charconv>

#include "fsxml/Document.h"

namespace fsxml {

std::string ParamValue::Text() const {
  if (const auto* number = std::get_if<std::int32_t>(&value_)) return std::to_string(*number);
  return std::get<std::string>(value_);
}

std::string_view ParamValue::View(std::array<char, 12>& digits) const {
  if (const auto* number = std::get_if<std::int32_t>(&value_)) {
    // Twelve bytes hold the longest int32, "-2147483648" at 11 characters, so to_chars cannot run
    // out of room.
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), *number);
    return std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()));
  }
  return std::get<std::string>(value_);
}

void ParamList::Set(const std::string& name, ParamValue value) {
  for (Entry& entry : entries_) {
    // Replacing in place keeps the name's first position; a new name goes at the end. Lookups are
    // linear.
    if (entry.first == name) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(name, std::move(value));
}

const ParamValue* ParamList::Find(const std::string& name) const {
  for (const Entry& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

void ParamList::Reserve(std::size_t count) {
  entries_.reserve(count);
}

void ParamList::AppendTo(qv::XmlNode& parent, const std::string& elementName) const {
  for (const auto& [name, value] : entries_) {
    auto node = parent.AddChild(elementName);
    node->SetAttribute("name", name);
    // Text() builds a new string for each entry; AppendText uses View instead.
    node->SetAttribute("value", value.Text());
  }
}

void ParamList::AppendText(XmlText& xml, const char* elementName) const {
  // One buffer serves every entry: each view is consumed by Empty before the next View overwrites
  // the digits.
  std::array<char, 12> digits{};
  for (const auto& [name, value] : entries_)
    xml.Empty(elementName, "name", name, "value", value.View(digits));
}

}  // namespace fsxml
