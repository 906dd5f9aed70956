#pragma once
// Device work queues. Everything addressed to a driver (commands, timers,
// events) runs on its device's queue, one item at a time and in order. In
// the daemon every queue is a strand on one shared pool of a few threads; in
// tests nobody serves a queue but the test itself, which runs Context().

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "kestrin/Api.h"

namespace qv {

// A fixed number of threads running one io_context. A pool thread that
// waits for other work of its pool (WorkQueue::Call) lets a stand-in run
// meanwhile, so waiting queues can never take every thread.
class QV_API WorkPool {
 public:
  // Threads are named |name| + "." + a number.
  explicit WorkPool(std::string name);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // As many threads as cores, at least two.
  static unsigned DefaultSize();

  void Start(unsigned threads);
  // Ends the threads; work not yet run stays queued.
  void Stop();
  bool Running() const;
  // Threads alive right now, stand-ins included.
  std::size_t ThreadCount() const;

  boost::asio::io_context& Context() { return context_; }

  // Marks the calling thread as waiting while it lives (no-op outside pools).
  class QV_API Blocking {
   public:
    Blocking();
    ~Blocking();
    Blocking(const Blocking&) = delete;
    Blocking& operator=(const Blocking&) = delete;

   private:
    WorkPool* pool_;
  };

 private:
  struct Worker;
  void SpawnLocked();
  void ReapLocked();
  void Serve(Worker* self);
  bool RetireLocked(Worker* self);

  const std::string name_;
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  mutable std::mutex mutex_;
  std::list<Worker> workers_;
  unsigned size_ = 0;     // threads to keep runnable
  unsigned live_ = 0;     // threads not yet retired
  unsigned blocked_ = 0;  // live threads waiting in Blocking
  unsigned spawned_ = 0;  // for thread names
  bool running_ = false;
  std::atomic<bool> rebalance_{false};  // a thread may have to retire
};

class QV_API WorkQueue {
 public:
  WorkQueue();
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // The context a test runs by hand while no pool serves the queue. Work is
  // posted through Post or Executor(), never straight to a context.
  boost::asio::io_context& Context();
  // Where the queue's work runs now: its strand on the pool, or Context().
  boost::asio::any_io_executor Executor();

  void Post(std::function<void()> work);
  // True on a thread that is running this queue right now. Decided inside
  // the host library: asio keeps its thread state per shared object.
  bool OnThisQueue() const;

  // Runs |work| on the queue and returns its result. Runs it at once when the
  // caller is already on the queue or when nothing serves the queue.
  template <typename F>
  auto Call(F&& work) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    if (!Threaded() || OnThisQueue()) return work();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(work));
    std::future<Result> result = task->get_future();
    Post([task] { (*task)(); });
    WorkPool::Blocking waiting;
    return result.get();
  }

  // Serves the queue from |pool| until Detach(); work queued by hand before
  // runs first. The pool must outlive the attachment.
  void Attach(WorkPool& pool);
  void Detach();
  // Serves the queue from a thread of its own until Stop().
  void StartThread(const std::string& name);
  void Stop();
  bool Threaded() const { return threaded_; }

 private:
  boost::asio::io_context& ContextLocked();

  mutable std::mutex mutex_;
  std::unique_ptr<boost::asio::io_context> context_;  // made on first use
  std::unique_ptr<WorkPool> own_pool_;                // StartThread's
  std::optional<boost::asio::strand<boost::asio::io_context::executor_type>> strand_;
  std::atomic<bool> threaded_{false};
};

}  // namespace qv
