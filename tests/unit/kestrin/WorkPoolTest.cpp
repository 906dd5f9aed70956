// The shared pool: every queue keeps its order and runs one item at a time
// on a few threads; queues waiting on each other never take every thread;
// the host serves all devices from one pool.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin/Kestrin.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/WorkQueue.h"

namespace {

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class PoolQueues : public ::testing::Test {
 protected:
  explicit PoolQueues(int count = 8) {
    pool_.Start(2);
    for (int i = 0; i < count; ++i) {
      queues_.push_back(std::make_unique<qv::WorkQueue>());
      queues_.back()->Attach(pool_);
    }
  }
  ~PoolQueues() override {
    pool_.Stop();
    for (auto& queue : queues_) queue->Detach();
  }

  qv::WorkPool pool_{"test.pool"};
  std::vector<std::unique_ptr<qv::WorkQueue>> queues_;
};

TEST_F(PoolQueues, EachQueueRunsInOrderOneItemAtATime) {
  constexpr int kItems = 400;
  struct Seen {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;  // only its queue's items touch it
  };
  std::vector<Seen> seen(queues_.size());
  std::mutex threadsMutex;
  std::set<std::thread::id> threads;
  for (int item = 0; item < kItems; ++item) {
    for (std::size_t q = 0; q < queues_.size(); ++q) {
      queues_[q]->Post([&, q, item] {
        if (seen[q].inside.fetch_add(1) != 0) seen[q].overlapped = true;
        seen[q].order.push_back(item);
        EXPECT_TRUE(queues_[q]->OnThisQueue());
        EXPECT_FALSE(queues_[(q + 1) % queues_.size()]->OnThisQueue());
        {
          std::lock_guard<std::mutex> lock(threadsMutex);
          threads.insert(std::this_thread::get_id());
        }
        seen[q].inside.fetch_sub(1);
      });
    }
  }
  for (auto& queue : queues_) queue->Call([] {});  // after everything posted before
  for (const Seen& s : seen) {
    EXPECT_FALSE(s.overlapped);
    ASSERT_EQ(s.order.size(), static_cast<std::size_t>(kItems));
    for (int item = 0; item < kItems; ++item) ASSERT_EQ(s.order[item], item);
  }
  EXPECT_LE(threads.size(), 2u);
}

TEST_F(PoolQueues, QueuesWaitingOnEachOtherCannotTakeEveryThread) {
  // Each queue's item waits for the next queue: a chain longer than the
  // pool, which would hang if waiting items held the only threads.
  std::function<int(std::size_t)> hop = [&](std::size_t i) -> int {
    if (i + 1 == queues_.size()) return static_cast<int>(i);
    return queues_[i + 1]->Call([&, i] { return hop(i + 1); });
  };
  EXPECT_EQ(queues_[0]->Call([&] { return hop(0); }), static_cast<int>(queues_.size()) - 1);
  // The stand-ins retire once nobody waits.
  EXPECT_TRUE(WaitFor([&] { return pool_.ThreadCount() == 2; })) << pool_.ThreadCount();
}

TEST_F(PoolQueues, WorkQueuedByHandRunsFirstOnceAttached) {
  qv::WorkQueue queue;
  std::vector<int> order;
  queue.Post([&] { order.push_back(1); });
  queue.Attach(pool_);
  queue.Post([&] { order.push_back(2); });
  queue.Call([] {});
  pool_.Stop();
  queue.Detach();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

class CountingDriver : public qv::QVBaseDriver {
 public:
  explicit CountingDriver(qv::IInstanceManager& instances) : QVBaseDriver(instances, 0) {}
  void OnTimerExpired(qv::ID::Timer, std::time_t) override {
    if (!qv::GetKestrin().GetQueue(GetDeviceId()).OnThisQueue()) offQueue = true;
    ++fired;
  }
  std::atomic<int> fired{0};
  std::atomic<bool> offQueue{false};
};

TEST(HostPool, AllDevicesShareOnePoolOfAFewThreads) {
  qv::Kestrin host;
  std::vector<std::shared_ptr<CountingDriver>> drivers;
  for (qv::ID::Device id = 10; id < 110; ++id) {
    qv::DeviceInfo parent;
    parent.id = id + 1000;  // a plain parent: no driver, no work
    host.AddDevice(parent, nullptr);
    qv::DeviceInfo info;
    info.id = id;
    info.parent = parent.id;
    drivers.push_back(std::make_shared<CountingDriver>(host.GetInstanceManager()));
    host.AddDevice(info, drivers.back());
    qv::XmlNode::Ptr config;
    drivers.back()->Initialize(id, config, nullptr);
  }
  drivers[0]->AddTimer(1, qv::kMilliseconds, false);  // armed before the pool runs
  host.StartQueueThreads();
  EXPECT_EQ(host.QueueThreadCount(), qv::WorkPool::DefaultSize());
  for (auto& driver : drivers) driver->AddTimer(2, qv::kMilliseconds, true);
  EXPECT_TRUE(WaitFor([&] {
    for (auto& driver : drivers) {
      if (driver->fired < 3) return false;
    }
    return true;
  }));
  host.StopQueueThreads();
  EXPECT_EQ(host.QueueThreadCount(), 0u);
  for (auto& driver : drivers) EXPECT_FALSE(driver->offQueue);
}

}  // namespace
