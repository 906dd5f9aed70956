#pragma once
// What every harness shares: stopping on a broken invariant, and reading an
// input as a few fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

// Stops the process with |what| when an invariant fails; libFuzzer (or the
// standalone driver) keeps the input.
[[noreturn]] void Fail(const std::string& what);

// Every log line is formatted (trace level) and dropped.
void QuietLogging();

inline std::string Text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// |text| cut at every |separator|; always at least one field.
inline std::vector<std::string> Fields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find(separator, begin)) != std::string::npos; begin = end + 1)
    fields.push_back(text.substr(begin, end - begin));
  fields.push_back(text.substr(begin));
  return fields;
}

}  // namespace fuzzing
