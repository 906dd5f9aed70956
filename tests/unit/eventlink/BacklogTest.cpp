// The bounded backlog between the link's worker and the agent's work queue.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "esl/Event.h"
#include "eventlink/event_backlog.h"
#include "support/EventlinkTestSupport.h"

namespace eventlink_test {
namespace {

using Strings = std::vector<std::string>;
using qv_videointercom::event_backlog;

// Only the Event-Name header is set, since that is all the fixture's dispatcher records.
std::unique_ptr<esl::Event> Named(const std::string& name) {
  auto event = std::make_unique<esl::Event>(esl::EventType::CUSTOM);
  event->AddHeader("Event-Name", name);
  return event;
}

// A work queue run by hand, and what reached the dispatcher.
class Backlog : public ::testing::Test {
 protected:
  // The dispatcher records each event's name and the post callback queues work for RunOne;
  // capacity bounds the backlog and batch bounds one drain.
  event_backlog Make(size_t capacity, size_t batch) {
    return event_backlog([this](const esl::Event& event) { Record(event.HeaderOr("Event-Name")); },
                         [this](std::function<void()> work) { Post(std::move(work)); }, capacity, batch);
  }
  void Record(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    dispatched_.push_back(name);
  }
  void Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  size_t Posted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  // Runs the oldest work item; false when there is none.
  bool RunOne() {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return false;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    return true;
  }
  Strings Dispatched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dispatched_;
  }

  // mutable so the const accessors can lock.
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  Strings dispatched_;
};

TEST_F(Backlog, OneDrainAtATimeHandsOutABatchAndGoesBehindOtherWork) {
  event_backlog backlog = Make(16, 3);
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) ASSERT_TRUE(backlog.push(Named(name)));
  // Seven pushes post only one drain, because a drain is already queued.
  EXPECT_EQ(Posted(), 1u);
  // This work is queued after the drain, so the test shows the drain putting itself back behind
  // other work after each batch of 3.
  Post([this] { Record("other"); });
  ASSERT_TRUE(RunOne());
  EXPECT_EQ(Dispatched(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(backlog.names(), (Strings{"d", "e", "f", "g"}));
  while (RunOne()) {
  }
  EXPECT_EQ(Dispatched(), (Strings{"a", "b", "c", "other", "d", "e", "f", "g"}));
  EXPECT_EQ(backlog.size(), 0u);
  // Drained empty: the next event posts a drain again.
  ASSERT_TRUE(backlog.push(Named("h")));
  EXPECT_EQ(Posted(), 1u);
}

TEST_F(Backlog, AFullBacklogHoldsTheWorkerUntilTheQueueCatchesUp) {
  // Capacity 4 and batch 2: the fifth push must wait for a drain.
  event_backlog backlog = Make(4, 2);
  std::atomic<int> pushed{0};
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) {
      backlog.push(Named(std::to_string(i)));
      ++pushed;
    }
  });
  // The fifth push waits for room, and nothing makes room yet.
  ASSERT_TRUE(WaitUntil([&] { return backlog.blocked() == 1; }));
  EXPECT_EQ(pushed, 4);
  EXPECT_EQ(backlog.size(), 4u);
  ASSERT_TRUE(WaitUntil([&] {
    // Each poll runs one queued item, which frees room and lets the worker go on.
    RunOne();
    return Dispatched().size() == 10u;
  }));
  worker.join();
  EXPECT_EQ(Dispatched(), (Strings{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(Backlog, ClosingDropsWhatWaitsAndReleasesAWaitingWorker) {
  // Capacity 2: the worker's third push blocks until close() releases it with a refusal.
  event_backlog backlog = Make(2, 1);
  std::atomic<bool> refused{false};
  std::thread worker([&] {
    for (int i = 0; i < 3 && !refused; ++i) refused = !backlog.push(Named(std::to_string(i)));
  });
  ASSERT_TRUE(WaitUntil([&] { return backlog.size() == 2u; }));
  backlog.close();
  worker.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(backlog.size(), 0u);
  EXPECT_FALSE(backlog.push(Named("late")));
  // The drain that was already posted still runs, but finds nothing to dispatch.
  while (RunOne()) {
  }
  EXPECT_TRUE(Dispatched().empty());
}

TEST_F(Backlog, ADispatchMayCloseItsOwnBacklog) {
  std::unique_ptr<event_backlog> backlog;
  backlog = std::make_unique<event_backlog>(
      [&](const esl::Event& event) {
        Record(event.HeaderOr("Event-Name"));
        // close() is called from inside a dispatch; it must not wait for that same dispatch, and
        // "second" is dropped.
        backlog->close();  // waits for no dispatch but its own
      },
      [this](std::function<void()> work) { Post(std::move(work)); }, 4, 4);
  ASSERT_TRUE(backlog->push(Named("first")));
  ASSERT_TRUE(backlog->push(Named("second")));
  while (RunOne()) {
  }
  EXPECT_EQ(Dispatched(), Strings{"first"});
  EXPECT_TRUE(backlog->closed());
}

// close() from another thread blocks while a dispatch is running, which blocked() shows as one
// waiter.
TEST_F(Backlog, ClosingWaitsForTheDispatchUnderWayOnAnotherThread) {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  event_backlog backlog(
      [&](const esl::Event&) {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
      },
      [this](std::function<void()> work) { Post(std::move(work)); }, 4, 4);
  ASSERT_TRUE(backlog.push(Named("slow")));
  // This thread runs the drain and stays inside the dispatcher until release is set.
  std::thread queue([&] { RunOne(); });
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    backlog.close();
    closed = true;
  });
  // close() waits for the dispatch, which holds until released.
  ASSERT_TRUE(WaitUntil([&] { return backlog.blocked() == 1; }));
  EXPECT_FALSE(closed);
  release = true;
  closer.join();
  EXPECT_TRUE(finished);
  queue.join();
}

}  // namespace
}  // namespace eventlink_test
