/*
 * Runs work on pools of threads that share one io_context. Each device queue gets either a strand
 * on a pool or a private io_context that a test runs by hand. A pool thread that waits in Call
 * holds a Blocking, which counts it in blocked_ and spawns a replacement so that size_ threads
 * stay runnable. When the wait ends, rebalance_ and empty handlers make an idle thread retire in
 * Serve, and ReapLocked or Stop joins it later. mutex_ guards the counters and the worker list.
 */
#include "kestrin/WorkQueue.h"

#include <algorithm>
#include <stdexcept>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <boost/asio/post.hpp>

#include "kestrin/Logging.h"
#include "kestrin/System.h"
#include "kestrin/Thread.h"

namespace qv {
namespace {

// The pool the calling thread serves, if any.
thread_local WorkPool* t_pool = nullptr;

log4cplus::Logger Log() {
  return log4cplus::Logger::getInstance("kestrin");
}

}  // namespace

// --- WorkPool ----------------------------------------------------------------

struct WorkPool::Worker {
  std::thread thread;
  bool done = false;  // retired; joined by the next Blocking or Stop
};

WorkPool::WorkPool(std::string name) : name_(std::move(name)) {}

WorkPool::~WorkPool() {
  try {
    Stop();
  } catch (...) {
    LogCaughtException("kestrin", "stopping a work pool");
  }
}

unsigned WorkPool::DefaultSize() {
  // hardware_concurrency reports 0 when the core count is unknown, so the floor gives 2 then, and
  // also on a single core.
  return std::max(2u, std::thread::hardware_concurrency());
}

void WorkPool::Start(unsigned threads) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  size_ = std::max(1u, threads);
  // restart clears the stopped state a prior Stop left. The guard keeps run_one waiting while no
  // work is queued, instead of returning at once.
  context_.restart();
  guard_.emplace(context_.get_executor());
  while (live_ - blocked_ < size_) SpawnLocked();
}

void WorkPool::Stop() {
  // Stop joins every thread, so on a pool thread it would wait on itself.
  if (t_pool == this) throw std::logic_error("a work pool cannot stop itself");
  // The threads are joined after the lock is released, because a retiring thread takes mutex_ in
  // Serve before it can exit.
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    rebalance_ = true;
    guard_.reset();
    workers.splice(workers.end(), workers_);
  }
  // run_one then returns at once, and with running_ false each thread retires.
  context_.stop();
  for (Worker& worker : workers) worker.thread.join();
}

bool WorkPool::Running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::size_t WorkPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

void WorkPool::SpawnLocked() {
  // std::list keeps each Worker's address fixed while others are added or erased, so the pointer
  // handed to Serve stays valid.
  Worker& worker = workers_.emplace_back();
  ++live_;
  worker.thread =
      StartThread(name_ + "." + std::to_string(spawned_++), [this, self = &worker] { Serve(self); });
}

void WorkPool::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();  // it has left Serve's lock and touches nothing more
    it = workers_.erase(it);
  }
}

void WorkPool::Serve(Worker* self) {
  t_pool = this;
  for (;;) {
    // A work item that throws is logged; the pool goes on with the next.
    try {
      context_.run_one();
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(Log(), "work item failed: " << e.what());
    } catch (...) {
      LOG4CPLUS_ERROR(Log(), "work item failed");
    }
    // The relaxed load is only a hint; the decision to retire is made again under the lock.
    if (!rebalance_.load(std::memory_order_relaxed)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (RetireLocked(self)) return;
  }
}

bool WorkPool::RetireLocked(Worker* self) {
  // Example: size_ 2, live_ 3, blocked_ 0. The first thread to check retires, leaving live_ at 2;
  // the next finds 2 <= 2 and clears the flag.
  if (running_ && live_ - blocked_ <= size_) {
    rebalance_ = false;
    return false;
  }
  --live_;
  self->done = true;
  return true;
}

WorkPool::Blocking::Blocking() : pool_(t_pool) {
  if (!pool_) return;
  std::lock_guard<std::mutex> lock(pool_->mutex_);
  // This is counted even when the pool is stopped, so the destructor's decrement stays balanced.
  ++pool_->blocked_;
  if (!pool_->running_) return;
  // Example: size_ 2, live_ 2 and one waiter give blocked_ 1, so one thread is spawned and live_
  // becomes 3.
  pool_->ReapLocked();
  while (pool_->live_ - pool_->blocked_ < pool_->size_) pool_->SpawnLocked();
}

WorkPool::Blocking::~Blocking() {
  if (!pool_) return;
  try {
    std::lock_guard<std::mutex> lock(pool_->mutex_);
    --pool_->blocked_;
    const unsigned runnable = pool_->live_ - pool_->blocked_;
    if (runnable <= pool_->size_) return;
    // One too many: an idle thread retires once woken.
    pool_->rebalance_ = true;
    // Each empty handler wakes one thread waiting in run_one, which then sees rebalance_.
    for (unsigned surplus = runnable - pool_->size_; surplus > 0; --surplus) {
      boost::asio::post(pool_->context_, [] {});
    }
  } catch (...) {
    // A surplus thread stays until the next rebalance.
    LogCaughtException("kestrin", "retiring a work pool thread");
  }
}

// --- WorkQueue ---------------------------------------------------------------

WorkQueue::WorkQueue() = default;

WorkQueue::~WorkQueue() {
  try {
    Stop();
  } catch (...) {
    LogCaughtException("kestrin", "stopping a work queue");
  }
}

boost::asio::io_context& WorkQueue::Context() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ContextLocked();
}

boost::asio::io_context& WorkQueue::ContextLocked() {
  if (!context_) context_ = std::make_unique<boost::asio::io_context>(1);
  return *context_;
}

boost::asio::any_io_executor WorkQueue::Executor() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (strand_) return *strand_;
  return ContextLocked().get_executor();
}

void WorkQueue::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (strand_) {
    boost::asio::post(*strand_, std::move(work));
  } else {
    boost::asio::post(ContextLocked(), std::move(work));
  }
}

bool WorkQueue::OnThisQueue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (strand_) return strand_->running_in_this_thread();
  return context_ && context_->get_executor().running_in_this_thread();
}

void WorkQueue::Attach(WorkPool& pool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (strand_) return;
  strand_.emplace(boost::asio::make_strand(pool.Context()));
  if (context_) {
    boost::asio::io_context* queued = context_.get();
    // Items queued by hand before attaching are drained first on the strand. restart clears the
    // stopped state that a finished run leaves.
    boost::asio::post(*strand_, [queued] {
      queued->restart();
      queued->poll();
    });
  }
  threaded_ = true;
}

void WorkQueue::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  strand_.reset();
  threaded_ = false;
}

void WorkQueue::StartThread(const std::string& name) {
  if (threaded_) return;
  auto pool = std::make_unique<WorkPool>(name);
  pool->Start(1);
  // Attach is called before mutex_ is taken, since Attach locks mutex_ itself.
  Attach(*pool);
  std::lock_guard<std::mutex> lock(mutex_);
  own_pool_ = std::move(pool);
}

void WorkQueue::Stop() {
  std::unique_ptr<WorkPool> pool;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pool = std::move(own_pool_);
  }
  if (!pool) return;  // a shared pool's owner stops it
  // The pool is stopped outside the lock because its threads may be running items that call Post,
  // which takes mutex_.
  pool->Stop();
  Detach();
}

}  // namespace qv
