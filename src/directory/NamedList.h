#pragma once
// Lookups shared by the comm server's lists, whose entries are keyed by name.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qv_videointercom {

template <typename T>
std::shared_ptr<T> FindByName(const std::vector<std::shared_ptr<T>>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->GetName() == name; });
  return it == entries.end() ? nullptr : *it;
}

// Removes the first entry of that name; false when there is none.
template <typename T>
bool RemoveByName(std::vector<std::shared_ptr<T>>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->GetName() == name; });
  if (it == entries.end()) return false;
  entries.erase(it);
  return true;
}

}  // namespace qv_videointercom
