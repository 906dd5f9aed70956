// The daemon's state file: an acknowledged change is on disk, a change that
// cannot be saved is not acknowledged, and links cannot redirect the writes.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;
using testing_support::ReadFile;
using testing_support::WriteFile;

// A single panel is enough, since these tests only watch the state file.
constexpr const char* kPanel =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>";

class StateFileE2E : public IntercomdFixture {
 protected:
  std::string StateIn(const std::string& path) const {
    return "<setting name=\"state_file\">" + path + "</setting>";
  }
  // Returns the names in dir_ that begin with prefix, sorted. It returns an empty list if the
  // directory cannot be opened.
  std::vector<std::string> NamesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(dir_.c_str());
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    if (dir) ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(StateFileE2E, AChangeThatCannotBeSavedIsNotAcknowledged) {
  // Root writes anywhere: then the daemon runs as nobody, in a directory of
  // its own, to meet a state directory it may not write.
  if (::geteuid() == 0) {
    if (!testing_support::CanRunAs(testing_support::kNobody, Bin("intercomd")))
      GTEST_SKIP() << "root here cannot run intercomd as nobody";
    user_ = testing_support::kNobody;
    ASSERT_EQ(::chown(dir_.c_str(), user_, user_), 0);
  }
  const std::string stateDir = Path("state");
  // Mode 0500 lets the owner read and enter but not create files, so saving state.xml there fails
  // with EACCES.
  ASSERT_EQ(::mkdir(stateDir.c_str(), 0500), 0);
  // user_ is still -1 when not running as root; the state directory is handed to the daemon's user
  // only when one was set.
  if (user_ != static_cast<uid_t>(-1)) {
    ASSERT_EQ(::chown(stateDir.c_str(), user_, user_), 0);
  }
  const std::string world = World(kPanel, StateIn(stateDir + "/state.xml"));
  Start(world);

  auto refused = Ctl({"CREATE_GROUP", "name=Upstairs"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("cannot save the state to " + stateDir + "/state.xml: Permission denied"),
            std::string::npos)
      << refused.err;

  // Once the directory can be written, the next answer stands for both.
  ASSERT_EQ(::chmod(stateDir.c_str(), 0700), 0);
  EXPECT_EQ(Ctl({"CREATE_GROUP", "name=Downstairs"}).status, 0);
  std::string saved = ReadFile(stateDir + "/state.xml");
  EXPECT_NE(saved.find("Upstairs"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Downstairs"), std::string::npos) << saved;

  ASSERT_EQ(::chmod(stateDir.c_str(), 0500), 0);
  EXPECT_EQ(Ctl({"CREATE_GROUP", "name=Attic"}).status, 2);
  EXPECT_EQ(Stop(), 1) << Log();  // the final state could not be written either
  EXPECT_NE(Log().find("stopped without saving its final state"), std::string::npos);

  // After the restart, the state read back holds Downstairs but not Attic, which was never saved.
  ASSERT_EQ(::chmod(stateDir.c_str(), 0700), 0);
  Start(world);
  std::string groups = Ctl({"GET_GROUPS"}).out;
  EXPECT_NE(groups.find("Downstairs"), std::string::npos) << groups;
  EXPECT_EQ(groups.find("Attic"), std::string::npos) << groups;
  EXPECT_EQ(Stop(), 0) << Log();
}

TEST_F(StateFileE2E, LinksNeitherRedirectNorReplaceTheState) {
  // state.xml.tmp is a link to a file holding "precious". The test expects the daemon not to write
  // through that link, so the victim keeps its content.
  WriteFile(Path("victim"), "precious");
  ASSERT_EQ(::symlink(Path("victim").c_str(), Path("state.xml.tmp").c_str()), 0);
  // The state file itself is a link into another directory: written through.
  ASSERT_EQ(::mkdir(Path("data").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(Path("data/state.xml").c_str(), Path("state.xml").c_str()), 0);
  Start(World(kPanel));
  EXPECT_EQ(Ctl({"CREATE_GROUP", "name=Upstairs"}).status, 0);
  EXPECT_NE(ReadFile(Path("data/state.xml")).find("Upstairs"), std::string::npos);
  EXPECT_EQ(Stop(), 0) << Log();

  EXPECT_EQ(ReadFile(Path("victim")), "precious");
  struct stat info;
  // lstat looks at the link itself: state.xml must still be a symlink, not replaced by a regular
  // file.
  ASSERT_EQ(::lstat(Path("state.xml").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  std::string state = ReadFile(Path("data/state.xml"));
  EXPECT_NE(state.find("<intercom_agent>"), std::string::npos) << state;
  EXPECT_NE(state.find("Upstairs"), std::string::npos) << state;
}

TEST_F(StateFileE2E, TheStateIsWrittenOnlyWhenItChanges) {
  Start(World(kPanel));
  EXPECT_EQ(Ctl({"CREATE_GROUP", "name=Upstairs"}).status, 0);
  EXPECT_EQ(Stop(), 0) << Log();
  // A comment the daemon never writes shows whether it wrote the file again.
  const std::string kept = "<!-- as left -->\n" + ReadFile(Path("state.xml"));
  WriteFile(Path("state.xml"), kept);
  Start(World(kPanel));
  EXPECT_EQ(Ctl({"GET_GROUPS"}).status, 0);
  EXPECT_EQ(Stop(), 0) << Log();
  EXPECT_EQ(ReadFile(Path("state.xml")), kept);

  Start(World(kPanel));
  EXPECT_EQ(Ctl({"CREATE_GROUP", "name=Downstairs"}).status, 0);
  const std::string changed = ReadFile(Path("state.xml"));
  EXPECT_EQ(changed.find("as left"), std::string::npos) << changed;
  EXPECT_NE(changed.find("Downstairs"), std::string::npos) << changed;
  EXPECT_EQ(Stop(), 0) << Log();
}

TEST_F(StateFileE2E, EveryUnreadableStateIsKeptAside) {
  // Two unreadable files in a row must give two separate names set aside, not one overwriting the
  // other.
  for (const char* garbage : {"first garbage", "second garbage"}) {
    WriteFile(Path("state.xml"), garbage);
    Start(World(kPanel));
    EXPECT_EQ(Ctl({"GET_TIMEOUT"}).status, 0);
    EXPECT_EQ(Stop(), 0) << Log();
  }
  auto aside = NamesStartingWith("state.xml.unreadable-");
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> contents = {ReadFile(Path(aside[0])), ReadFile(Path(aside[1]))};
  // The contents are sorted before comparing because the order of the names says nothing about
  // which run made which file.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first garbage", "second garbage"}));
  EXPECT_NE(ReadFile(Path("state.xml")).find("<intercom_agent>"), std::string::npos);
}

TEST_F(StateFileE2E, EveryAcknowledgedChangeSurvivesSigkill) {
  std::vector<std::string> acknowledged;
  std::mt19937 random(std::random_device{}());
  // Six rounds. In each, a writer thread creates groups until a kill after a random 50 to 400 ms,
  // and records only the names whose creation returned status 0.
  for (int round = 0; round < 6; ++round) {
    Start(World(kPanel));
    // kill(-1) would reach every process of this user: only a live daemon.
    ASSERT_GT(daemon_->pid(), 0);
    std::atomic<bool> killed{false};
    std::thread writer([&] {
      for (int n = 0; !killed; ++n) {
        std::string name = "r" + std::to_string(round) + "n" + std::to_string(n);
        if (Ctl({"CREATE_GROUP", "name=" + name}).status == 0) acknowledged.push_back(name);
      }
    });
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(random)));
    ::kill(daemon_->pid(), SIGKILL);
    // The flag stops the writer's loop. acknowledged is read only after join, so the threads never
    // use it at the same time.
    killed = true;
    writer.join();
    daemon_->Stop(SIGKILL);
  }
  ASSERT_FALSE(acknowledged.empty());
  Start(World(kPanel));
  std::string groups = Ctl({"GET_GROUPS"}).out;
  for (const std::string& name : acknowledged) {
    // Searching for the whole name element keeps a name like r0n1 from matching inside r0n10.
    EXPECT_NE(groups.find("<name>" + name + "</name>"), std::string::npos) << name;
  }
  // No temporary file may be left from a write the kill interrupted.
  EXPECT_EQ(NamesStartingWith("state.xml.tmp"), std::vector<std::string>());  // no leftovers
  EXPECT_EQ(Stop(), 0) << Log();
}

}  // namespace
