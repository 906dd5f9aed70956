#pragma once
// "intercomctl status": the agent's <status> answer as one screen for a
// person, or as JSON for scripts.

#include <string>

#include "kestrin/XmlNode.h"

namespace intercomctl {

std::string StatusText(const qv::XmlNode::Ptr& status);
std::string StatusJson(const qv::XmlNode::Ptr& status);

}  // namespace intercomctl
