// A stand-in camera serves only a regular file of bounded size as its
// image: a device, a FIFO or a huge file is refused, not read without end.

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Drivers.h"
#include "support/TempDir.h"

namespace {

TEST(CameraImageTest, OnlyARegularFileOfBoundedSizeIsServed) {
  testing_support::TempDir dir("image");
  std::ofstream(dir.Path("door.jpg")) << "\xff\xd8 a jpeg";
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  std::ofstream(dir.Path("huge.jpg")) << std::string(intercomd::kMaxCameraImageBytes + 1, 'x');
  std::ofstream(dir.Path("limit.jpg")) << std::string(intercomd::kMaxCameraImageBytes, 'x');
  std::ofstream(dir.Path("empty.jpg")).flush();
  struct Case {
    std::string path;
    std::string problem;  // empty: served
  };
  const Case cases[] = {
      {dir.Path("door.jpg"), ""},
      {dir.Path("limit.jpg"), ""},
      {"/dev/zero", "not a regular file"},
      {dir.Path("fifo"), "not a regular file"},
      {dir.Path("huge.jpg"), "larger than 8 MiB"},
      {dir.Path("empty.jpg"), "empty"},
      {dir.Path("absent.jpg"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string image = "old";
    std::string problem;
    EXPECT_EQ(intercomd::ReadCameraImage(c.path, &image, &problem), c.problem.empty());
    EXPECT_EQ(problem, c.problem);
    if (c.problem.empty()) {
      EXPECT_FALSE(image.empty());
    } else {
      EXPECT_TRUE(image.empty());
    }
  }
}

}  // namespace
