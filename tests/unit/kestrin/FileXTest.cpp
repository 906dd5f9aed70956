// Saving state files: atomic, durable, and not to be redirected by links.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "kestrin/System.h"

namespace {

namespace fs = boost::filesystem;

class FileXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (fs::temp_directory_path() / fs::unique_path("filex-%%%%%%%%")).string();
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Content(const std::string& path) const {
    std::string content;
    qv::FileX::Load(path, content);
    return content;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

TEST_F(FileXTest, ALinkPlantedAtATemporaryNameIsNeitherFollowedNorReplaced) {
  std::string victim = Path("victim");
  ASSERT_EQ(qv::FileX::SaveAtomic(victim, "precious", 0644), 0);
  for (const char* planted : {"state.xml.tmp", "state.xml.tmp.XXXXXX"}) {
    ASSERT_EQ(::symlink(victim.c_str(), Path(planted).c_str()), 0);
  }
  ASSERT_EQ(qv::FileX::SaveAtomic(Path("state.xml"), "<state/>", 0600), 0);
  EXPECT_EQ(Content(victim), "precious");
  EXPECT_EQ(Content(Path("state.xml")), "<state/>");
  struct stat info;
  ASSERT_EQ(::lstat(Path("state.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"state.xml", "state.xml.tmp", "state.xml.tmp.XXXXXX", "victim"}));
}

// The state holds SIP secrets: whatever the umask, and whatever mode the
// file it replaces had, what is saved is readable by its owner only.
TEST_F(FileXTest, TheSavedFileHasTheGivenModeWhateverTheUmaskAndTheOldFile) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    ASSERT_EQ(qv::FileX::SaveAtomic(Path("state.xml"), "<old/>", 0644), 0);
    const mode_t old = ::umask(mask);
    const int saved = qv::FileX::SaveAtomic(Path("state.xml"), "<new/>", 0600);
    ::umask(old);
    ASSERT_EQ(saved, 0);
    struct stat info;
    ASSERT_EQ(::stat(Path("state.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(Content(Path("state.xml")), "<new/>");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"state.xml"});
}

TEST_F(FileXTest, AStateFileThatIsALinkIsWrittenThroughToItsTarget) {
  fs::create_directories(Path("data"));
  // A chain of links, one relative, one absolute.
  ASSERT_EQ(::symlink("data/link", Path("state.xml").c_str()), 0);
  ASSERT_EQ(::symlink(Path("data/state.xml").c_str(), Path("data/link").c_str()), 0);
  ASSERT_EQ(qv::FileX::SaveAtomic(Path("state.xml"), "<one/>", 0600), 0);
  ASSERT_EQ(qv::FileX::SaveAtomic(Path("state.xml"), "<two/>", 0600), 0);
  struct stat info;
  ASSERT_EQ(::lstat(Path("state.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Content(Path("data/state.xml")), "<two/>");
  EXPECT_EQ(Names(), (std::vector<std::string>{"data", "state.xml"}));

  std::string target;
  ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
  EXPECT_EQ(qv::FileX::ResolveLinks(Path("loop"), &target), -ELOOP);
  EXPECT_EQ(qv::FileX::SaveAtomic(Path("loop"), "x", 0600), -ELOOP);
}

TEST_F(FileXTest, ALinkOfAnotherUserIsNotFollowed) {
  std::string victim = Path("victim");
  ASSERT_EQ(qv::FileX::SaveAtomic(victim, "precious", 0644), 0);
  ASSERT_EQ(::symlink(victim.c_str(), Path("state.xml").c_str()), 0);
  if (::lchown(Path("state.xml").c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "cannot give a link to another user here";
  }
  EXPECT_EQ(qv::FileX::SaveAtomic(Path("state.xml"), "<state/>", 0600), -EPERM);
  EXPECT_EQ(Content(victim), "precious");
}

TEST_F(FileXTest, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
  for (const char* name : {"state.xml", "state.xml.tmp.a1B2c3", "state.xml.tmp.zzzzzz", "state.xml.tmp",
                           "state.xml.tmp.toolong", "other.tmp.a1B2c3"}) {
    ASSERT_EQ(qv::FileX::SaveAtomic(Path(name), "x", 0600), 0);
  }
  qv::FileX::RemoveTemporaries(Path("state.xml"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"other.tmp.a1B2c3", "state.xml", "state.xml.tmp",
                                               "state.xml.tmp.toolong"}));
}

TEST_F(FileXTest, MovingAsideKeepsEveryEarlierFile) {
  std::vector<std::string> moved;
  for (const char* content : {"first", "second", "third"}) {
    ASSERT_EQ(qv::FileX::SaveAtomic(Path("state.xml"), content, 0600), 0);
    std::string aside;
    ASSERT_EQ(qv::FileX::MoveAside(Path("state.xml"), ".unreadable-T", &aside), 0);
    moved.push_back(aside);
  }
  EXPECT_EQ(moved, (std::vector<std::string>{Path("state.xml.unreadable-T"), Path("state.xml.unreadable-T-2"),
                                             Path("state.xml.unreadable-T-3")}));
  EXPECT_EQ(Content(moved[0]), "first");
  EXPECT_EQ(Content(moved[2]), "third");
  std::string aside;
  EXPECT_EQ(qv::FileX::MoveAside(Path("state.xml"), ".x", &aside), -ENOENT);
}

TEST_F(FileXTest, AFailedSaveLeavesTheOldFileAndNoLeftovers) {
  ASSERT_EQ(qv::FileX::SaveAtomic(Path("state.xml"), "<old/>", 0600), 0);
  EXPECT_EQ(qv::FileX::SaveAtomic(Path("missing/state.xml"), "x", 0600), -ENOENT);
  // A directory where the file should be: the rename fails.
  fs::create_directories(Path("dir.xml"));
  EXPECT_NE(qv::FileX::SaveAtomic(Path("dir.xml"), "x", 0600), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"dir.xml", "state.xml"}));
  EXPECT_EQ(Content(Path("state.xml")), "<old/>");
}

}  // namespace
