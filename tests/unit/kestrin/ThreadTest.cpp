// The one way our threads start: named, and whatever their body throws is
// logged with the thread's name and ends that thread only.

#include <pthread.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kestrin/Thread.h"
#include "support/LogLines.h"

namespace {

std::string OwnName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(StartThread, NamesTheThreadAndKeepsTheProcessWhateverTheBodyThrows) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string logged;  // empty: nothing
  };
  std::string seenName;
  const Case cases[] = {
      {"vi.quiet", [&] { seenName = OwnName(); }, ""},
      {"vi.failing", [] { throw std::runtime_error("Exceeded stackLimit"); },
       "thread vi.failing ended by an exception std::runtime_error: Exceeded stackLimit"},
      {"vi.odd", [] { throw 42; }, "thread vi.odd ended by an exception int: (not a std::exception)"},
      {"a-name-longer-than-the-kernel-keeps", [&] { seenName = OwnName(); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::LogLines log("kestrin");
    seenName.clear();
    qv::StartThread(c.name, c.body).join();
    if (c.logged.empty()) {
      EXPECT_EQ(seenName, std::string(c.name).substr(0, 15));
      EXPECT_TRUE(log.Lines().empty());
    } else {
      EXPECT_EQ(log.Count(c.logged), 1) << ::testing::PrintToString(log.Lines());
    }
  }
}

// The handle held outside src/kestrin: named, with the stack it asked for,
// whatever its body throws contained, and joined when its handle goes.
TEST(Thread, HoldsANamedThreadWithItsStackAndJoinsIt) {
  testing_support::LogLines log("kestrin");
  std::string name;
  std::size_t stack = 0;
  {
    qv::Thread thread(
        "vi.patron",
        [&] {
          name = OwnName();
          pthread_attr_t attributes;
          ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
          pthread_attr_getstacksize(&attributes, &stack);
          pthread_attr_destroy(&attributes);
        },
        512 * 1024);
    EXPECT_TRUE(thread.Joinable());
    qv::Thread moved = std::move(thread);
    EXPECT_FALSE(thread.Joinable());  // NOLINT(bugprone-use-after-move): moved from
    EXPECT_TRUE(moved.Joinable());
  }  // joined here
  EXPECT_EQ(name, "vi.patron");
  // Sanitizers add room of their own; the system's default is 8 MiB.
  EXPECT_GE(stack, 512u * 1024u);
  EXPECT_LT(stack, 4u * 1024u * 1024u);

  qv::Thread failing("vi.failing", [] { throw std::runtime_error("gone"); });
  failing.Join();
  EXPECT_FALSE(failing.Joinable());
  EXPECT_EQ(log.Count("thread vi.failing ended by an exception std::runtime_error: gone"), 1);
}

}  // namespace
