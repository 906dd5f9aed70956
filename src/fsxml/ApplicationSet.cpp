#include "fsxml/ApplicationSet.h"

namespace fsxml {

std::string ApplicationSet::Data() const {
  std::string data;
  data.reserve(variable_.size() + 1 + value_.size());
  data.append(variable_).append(1, '=').append(value_);
  return data;
}

void ApplicationSet::AppendTo(qv::XmlNode& parent) const {
  auto action = parent.AddChild("action");
  action->SetAttribute("application", "set");
  action->SetAttribute("data", Data());
}

}  // namespace fsxml
