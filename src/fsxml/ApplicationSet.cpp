/*
 * Emits one "set" action whose data is variable=value, either as a node through Data() or as
 * streamed text.
 */
#include "fsxml/ApplicationSet.h"

#include "fsxml/Document.h"

namespace fsxml {

std::string ApplicationSet::Data() const {
  std::string data(variable_);
  data.append(1, '=').append(value_);
  return data;
}

void ApplicationSet::AppendTo(qv::XmlNode& parent) const {
  auto action = parent.AddChild("action");
  action->SetAttribute("application", "set");
  action->SetAttribute("data", Data());
}

void ApplicationSet::AppendText(XmlText& xml) const {
  xml.Open("action");
  xml.Attribute("application", "set");
  // Passes the three pieces rather than building the joined string.
  xml.Attribute("data", {variable_, "=", value_});
  xml.Close();
}

}  // namespace fsxml
