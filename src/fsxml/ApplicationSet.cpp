#include "fsxml/ApplicationSet.h"

#include "fsxml/Document.h"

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

void ApplicationSet::AppendText(std::string& text) const {
  text.append("<action application=\"set\" data=\"");
  AppendAttributeValue(text, variable_);
  text += '=';
  AppendAttributeValue(text, value_);
  text.append("\"/>");
}

}  // namespace fsxml
