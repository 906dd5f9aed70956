// The pool for blocking work: never more threads than it was given, a full
// queue refuses at once, Stop runs what is queued and joins, a throwing job
// ends only itself, and jobs that wait for jobs never stall it.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin/JobPool.h"
#include "kestrin/Kestrin.h"
#include "support/LogLines.h"
#include "support/Threads.h"

namespace {

using namespace std::chrono_literals;

// Holds the jobs that pass it until opened; counts who is inside.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Bounded in real time: a failing test ends.
  bool WaitInside(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return inside_ >= count; });
  }
  int Inside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

std::string OwnName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(JobPool, RunsOnItsNamedThreadsOnlyAndRefusesWhenTheQueueIsFull) {
  qv::JobPool pool("test.jobs", 2, 3);
  EXPECT_EQ(pool.ThreadCount(), 0u);  // started with the first job
  Gate gate;
  std::mutex mutex;
  std::set<std::string> names;
  std::atomic<int> ran{0};
  const auto job = [&] {
    gate.Pass();
    std::lock_guard<std::mutex> lock(mutex);
    names.insert(OwnName());
    ++ran;
  };
  std::vector<qv::JobPool::Ticket> tickets;
  for (int i = 0; i < 2; ++i) tickets.push_back(pool.Submit(job));
  ASSERT_TRUE(gate.WaitInside(2));
  for (int i = 0; i < 3; ++i) tickets.push_back(pool.Submit(job));
  for (const auto& ticket : tickets) ASSERT_TRUE(ticket);
  EXPECT_EQ(pool.Queued(), 3u);
  // Full: refused at once, and the refused work never runs.
  bool refusedRan = false;
  EXPECT_FALSE(pool.Submit([&] { refusedRan = true; }));
  EXPECT_EQ(gate.Inside(), 2);
  EXPECT_EQ(pool.ThreadCount(), 2u);
  gate.Open();
  // Waiting on a ticket would run a queued job on this thread: watch instead.
  ASSERT_TRUE(testing_support::WaitUntil([&ran] { return ran == 5; }, std::chrono::seconds(20),
                                         std::chrono::milliseconds(1), [] {}));
  for (const auto& ticket : tickets) ticket->Wait();
  EXPECT_EQ(ran, 5);
  EXPECT_FALSE(refusedRan);
  EXPECT_EQ(pool.ThreadCount(), 2u);
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& name : names) EXPECT_EQ(name.rfind("test.jobs.", 0), 0u) << name;
}

TEST(JobPool, StopRunsWhatIsQueuedJoinsAndThenRefuses) {
  qv::JobPool pool("test.stop", 1, 8);
  Gate gate;
  std::atomic<int> ran{0};
  auto first = pool.Submit([&] {
    gate.Pass();
    ++ran;
  });
  ASSERT_TRUE(gate.WaitInside(1));
  std::vector<qv::JobPool::Ticket> queued;
  for (int i = 0; i < 3; ++i) queued.push_back(pool.Submit([&] { ++ran; }));
  gate.Open();
  pool.Stop();
  EXPECT_EQ(ran, 4);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  for (const auto& ticket : queued) EXPECT_TRUE(ticket->Done());
  EXPECT_FALSE(pool.Submit([] {}));
  pool.Stop();  // again: nothing left to do
}

TEST(JobPool, AJobThatThrowsIsLoggedAndEndsOnlyItself) {
  testing_support::LogLines log("kestrin");
  qv::JobPool pool("test.throw", 1, 4);
  auto failing = pool.Submit([] { throw std::runtime_error("camera gone"); });
  auto odd = pool.Submit([] { throw 7; });
  bool after = false;
  auto next = pool.Submit([&] { after = true; });
  ASSERT_TRUE(failing && odd && next);
  failing->Wait();
  odd->Wait();
  next->Wait();
  EXPECT_TRUE(after);
  EXPECT_TRUE(log.Contains("a job of test.throw failed: camera gone"));
  EXPECT_EQ(log.Count("a job of test.throw failed"), 2);
}

// One thread, held: a job that waits for another it queued runs that one
// itself instead of waiting for a thread that never comes.
TEST(JobPool, AWaiterRunsAQueuedJobItselfAndCancelTakesOneOff) {
  qv::JobPool pool("test.nest", 1, 4);
  std::atomic<int> depth{0};
  qv::JobPool::Ticket inner;
  std::string innerThread;
  std::promise<void> started;
  auto outer = pool.Submit([&] {
    started.set_value();
    inner = pool.Submit([&] {
      ++depth;
      innerThread = OwnName();
    });
    ASSERT_TRUE(inner);
    inner->Wait();
    ++depth;
    EXPECT_THROW(pool.Stop(), std::logic_error);
  });
  ASSERT_TRUE(outer);
  started.get_future().wait();  // on the pool's one thread
  outer->Wait();
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(innerThread, "test.nest.0");

  Gate gate;
  auto holder = pool.Submit([&] { gate.Pass(); });
  ASSERT_TRUE(gate.WaitInside(1));
  bool cancelledRan = false;
  auto cancelled = pool.Submit([&] { cancelledRan = true; });
  bool hereRan = false;
  auto here = pool.Submit([&] { hereRan = OwnName() != "test.nest.0"; });
  EXPECT_TRUE(cancelled->Cancel());
  EXPECT_FALSE(cancelled->Cancel());
  EXPECT_TRUE(cancelled->Done());
  here->RunHereIfQueued();  // on this thread, while the pool's is held
  EXPECT_TRUE(hereRan);
  EXPECT_EQ(pool.Queued(), 0u);
  gate.Open();
  holder->Wait();
  EXPECT_FALSE(holder->Cancel());
  EXPECT_FALSE(cancelledRan);
}

// A thread starts only for a job that finds none idle, and ends once it
// has had no work for the idle limit; the next job starts one again.
TEST(JobPool, StartsAThreadOnlyWhenNoneIsIdleAndEndsThoseWithoutWork) {
  qv::JobPool pool("test.idle", 3, 8, 50ms);
  const auto watch = [&pool](std::size_t threads) {
    return testing_support::WaitUntil([&] { return pool.ThreadCount() == threads; }, std::chrono::seconds(20),
                                      std::chrono::milliseconds(1), [] {});
  };
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.Submit([&ran] { ++ran; }));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return ran == i + 1; }, std::chrono::seconds(20),
                                           std::chrono::milliseconds(1), [] {}));
  }
  ASSERT_TRUE(watch(0));

  Gate gate;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.Submit([&gate] { gate.Pass(); }));
  ASSERT_TRUE(gate.WaitInside(2));
  EXPECT_EQ(pool.ThreadCount(), 2u);  // of 3
  gate.Open();
  ASSERT_TRUE(watch(0));
  ASSERT_TRUE(pool.Submit([&ran] { ++ran; }));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return ran == 6; }, std::chrono::seconds(20),
                                         std::chrono::milliseconds(1), [] {}));
}

TEST(JobPool, TheHostOwnsOneAndJoinsItWhenItGoes) {
  Gate gate;
  std::atomic<bool> ran{false};
  {
    qv::Kestrin host;
    qv::JobPool& pool = host.GetJobPool();
    EXPECT_EQ(pool.Threads(), qv::JobPool::kHostThreads);
    ASSERT_TRUE(pool.Submit([&] { gate.Pass(); }));
    ASSERT_TRUE(pool.Submit([&] { ran = true; }));
    ASSERT_TRUE(gate.WaitInside(1));
    gate.Open();
  }
  EXPECT_TRUE(ran);
}

}  // namespace
