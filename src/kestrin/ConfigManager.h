#pragma once
// The host's settings: every name has a default; the world file and the
// command line override them.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/Api.h"

namespace qv {

class QV_API ConfigManager {
 public:
  ConfigManager();
  // The value, or the default; empty for an unknown name.
  std::string Get(const std::string& name) const;
  int GetInt(const std::string& name) const;
  void Set(const std::string& name, const std::string& value);
  bool IsKnown(const std::string& name) const;
  // The default of a setting; empty for an unknown name.
  static std::string DefaultOf(const std::string& name);
  // Every known setting with its default, in documentation order.
  static const std::vector<std::pair<std::string, std::string>>& Defaults();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace qv
