#include "feature/StateReader.h"

#include <algorithm>
#include <sstream>

#include "feature/MessageParams.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

void StateReader::Bool(const char* name, bool& target) {
  if (!Known(name)) {
    target = false;
  } else if (auto value = ParseWholeBool(state_.GetChildData(name))) {
    target = *value;
  } else {
    rejected_.push_back(name);
  }
}

std::optional<std::int64_t> StateReader::Whole(const char* name, std::int64_t low, std::int64_t high) {
  if (!Known(name)) return 0;
  auto value = ParseWholeNumber(state_.GetChildData(name));
  if (value && *value >= low && *value <= high) return value;
  rejected_.push_back(name);
  return std::nullopt;
}

void StateReader::LogRejected() {
  // In the order the document holds them: features read their values in
  // an order of their own.
  std::ostringstream names;
  bool any = false;
  for (const auto& child : state_.GetChildren()) {
    const std::string name = child->GetName();
    if (known_.count(name) && std::find(rejected_.begin(), rejected_.end(), name) == rejected_.end())
      continue;
    names << " " << name;
    any = true;
  }
  if (!any) return;
  // Fixed log text: its prefix names the agent's operation of old.
  LOG4CPLUS_WARN(Log(),
                 "IntercomAgent::restore_state_ - Ignored malformed or unknown elements:" << names.str());
}

}  // namespace qv_videointercom
