#include "fsxml/ParamList.h"

namespace fsxml {

std::string ParamValue::Text() const {
  if (const auto* number = std::get_if<std::int32_t>(&value_)) return std::to_string(*number);
  return std::get<std::string>(value_);
}

void ParamList::Set(const std::string& name, ParamValue value) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  entries_.emplace_back(name, std::move(value));
  try {
    index_.emplace(name, entries_.size() - 1);
  } catch (...) {
    entries_.pop_back();  // keep the two views in step
    throw;
  }
}

const ParamValue* ParamList::Find(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void ParamList::Reserve(std::size_t count) {
  entries_.reserve(count);
  index_.reserve(count);
}

void ParamList::AppendTo(qv::XmlNode& parent, const std::string& elementName) const {
  for (const auto& [name, value] : entries_) {
    auto node = parent.AddChild(elementName);
    node->SetAttribute("name", name);
    node->SetAttribute("value", value.Text());
  }
}

}  // namespace fsxml
