#pragma once
// Strict readers of command message parameters: a number or boolean that is
// missing or does not read as one is reported as absent, so that handlers
// answer "fail" instead of acting on a default.

#include <cstdint>
#include <optional>
#include <string>

#include "directory/TextValues.h"
#include "kestrin/CmdMessage.h"

namespace qv_videointercom {

std::optional<std::int64_t> NumberParam(const qv::ICmdMessage& message, const std::string& name);
// As NumberParam, and within the range of int.
std::optional<int> IntParam(const qv::ICmdMessage& message, const std::string& name);
std::optional<bool> BoolParam(const qv::ICmdMessage& message, const std::string& name);

}  // namespace qv_videointercom
