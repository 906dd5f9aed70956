#pragma once
// A device's work queue: everything addressed to a driver (commands, timers,
// events) runs there, one item at a time. In the daemon each queue has a
// thread of its own; in tests nobody runs it but the test itself.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "kestrin/Api.h"

namespace qv {

class QV_API WorkQueue {
 public:
  WorkQueue();
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  boost::asio::io_context& Context() { return context_; }

  void Post(std::function<void()> work);
  // True on a thread that is running this queue right now. Decided inside
  // the host library: asio keeps its thread state per shared object.
  bool OnThisQueue() const;

  // Runs |work| on the queue and returns its result. Runs it at once when the
  // caller is already on the queue or when no thread serves the queue.
  template <typename F>
  auto Call(F&& work) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    if (!threaded_ || OnThisQueue()) return work();
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(work));
    std::future<Result> result = task->get_future();
    Post([task] { (*task)(); });
    return result.get();
  }

  // Serves the queue from a thread of its own until Stop().
  void StartThread(const std::string& name);
  void Stop();
  bool Threaded() const { return threaded_; }

 private:
  boost::asio::io_context context_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::thread thread_;
  std::atomic<bool> threaded_{false};
};

}  // namespace qv
