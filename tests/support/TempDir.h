#pragma once
// A fresh, empty directory under the system's temporary directory, removed
// with all it holds when the object goes: tests never write into the source
// or build tree (ctest runs them in the build tree).

#include <string>

namespace testing_support {

class TempDir {
 public:
  // |name| makes the directory easy to tell apart while a test runs.
  explicit TempDir(const std::string& name = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of |name| inside the directory.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support
