#pragma once
// The threads of this process as the kernel lists them (/proc/self/task): a
// thread that has ended is gone from the list, its thread-local data freed.
// Header-only, so that the tests' main can use it without the fixtures.

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <thread>

namespace testing_support {

// Calls |visit| with the id of each thread, until it returns false.
template <typename Visit>
void ForEachThread(Visit visit) {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.' && !visit(entry->d_name)) break;
  }
  ::closedir(dir);
}

inline std::size_t ThreadCount() {
  std::size_t count = 0;
  ForEachThread([&count](const char*) { return ++count, true; });
  return count;
}

inline std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  ForEachThread([&ids](const char* id) { return ids.insert(id), true; });
  return ids;
}

// Waits up to |limit| for |done|, polling every |pause| and running
// |between| while it is not.
template <typename Done, typename Between>
bool WaitUntil(Done done, std::chrono::milliseconds limit, std::chrono::microseconds pause, Between between) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    between();
  }
  return true;
}

}  // namespace testing_support
