/*
 * Holds a command name and its typed parameters in first-insertion order, with a name-to-position
 * map so lookups do not scan the list. AddParam keeps one entry per name: a repeated name keeps
 * its first position and takes the newest type and value. ToXml writes
 * message/command/params/param elements, each param holding a name and a value with a type
 * attribute and static text. FromXml reads that same shape back through AddParam. The readers all
 * go through Find, so an absent parameter reads as empty text, 0 or false.
 */
#include "kestrin/CmdMessage.h"

namespace qv {

ICmdMessage::~ICmdMessage() = default;

CmdMessage::CmdMessage(std::string name) : name_(std::move(name)) {}

const CmdMessage::Param* CmdMessage::Find(const std::string& name) const {
  auto found = index_.find(name);
  // Positions in index_ stay valid because entries are only ever appended, never removed, but the
  // returned pointer lasts only until the next AddParam, which may grow the vector.
  return found == index_.end() ? nullptr : &params_[found->second];
}

bool CmdMessage::ParamExists(const std::string& name) const {
  return Find(name) != nullptr;
}

std::string CmdMessage::GetParamString(const std::string& name) const {
  const Param* param = Find(name);
  return param ? param->value : std::string();
}

std::int64_t CmdMessage::GetParamNumber(const std::string& name) const {
  const Param* param = Find(name);
  // A present parameter is converted by ParseInt64 whatever its declared type.
  return param ? ParseInt64(param->value) : 0;
}

bool CmdMessage::GetParamBool(const std::string& name) const {
  const Param* param = Find(name);
  // Short-circuits, so an absent parameter is false without parsing.
  return param && ParseBool(param->value);
}

void CmdMessage::AddParam(const std::string& name, const std::string& type, const std::string& value) {
  // The new name's slot is params_.size() taken before the push_back below, so it indexes the
  // element appended next. Example: with a and b stored, AddParam("a", …) finds slot 0, updates
  // it, and the size stays 2.
  auto [found, added] = index_.emplace(name, params_.size());
  if (!added) {
    Param& param = params_[found->second];
    param.type = type;
    param.value = value;
    return;
  }
  params_.push_back(Param{name, type, value});
}

std::string CmdMessage::ToXml() const {
  auto root = CreateXmlNode("message");
  root->AddChild("command", name_);
  auto params = root->AddChild("params");
  // params_ is in first-insertion order, so the XML lists parameters in that order on every call.
  for (const auto& param : params_) {
    auto node = params->AddChild("param");
    node->AddChild("name", param.name);
    auto value = node->AddChild("value");
    value->SetAttribute("type", param.type);
    value->AddChild("static", param.value);
  }
  return root->OuterXml();
}

std::shared_ptr<CmdMessage> CmdMessage::FromXml(const std::string& text) {
  auto doc = CreateXmlDocument(text);
  XmlNode::Ptr root = doc ? doc->GetRoot() : nullptr;
  // A document that does not parse, has no root, or whose root has no command child gives null.
  if (!root || !root->ChildExists("command")) return nullptr;
  auto message = std::make_shared<CmdMessage>(root->GetChildData("command"));
  if (auto params = root->GetChild("params")) {
    for (auto it = params->GetIterator(); it.HasNext();) {
      auto param = it.Next();
      // Children of params with any other name are skipped.
      if (param->GetName() != "param") continue;
      auto value = param->GetChild("value");
      std::string type = value ? value->GetAttribute("type") : std::string();
      // A missing value element or an empty type attribute becomes "STRING", and a missing value
      // element gives an empty value.
      message->AddParam(param->GetChildData("name"), type.empty() ? "STRING" : type,
                        value ? value->GetChildData("static") : std::string());
    }
  }
  return message;
}

ICmdMessage::Ptr CreateCommandMessage(const std::string& name) {
  return std::make_shared<CmdMessage>(name);
}

}  // namespace qv
