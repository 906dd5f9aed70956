#pragma once
// The pool for blocking work (cloud requests, camera downloads, uploads): a
// fixed, small number of named threads behind a bounded queue. A full queue
// refuses a job: Submit returns null at once and the caller takes its
// failure path, so nobody waits for room. Stop() refuses new jobs, lets the
// threads run what is queued, and joins them. A job that throws is logged
// and ends only itself.
//
// A caller that waits for a job (Job::Wait, Job::RunHereIfQueued) runs it on
// its own thread when no thread of the pool has taken it yet: jobs that wait
// for other jobs can never hold every thread and stall the pool.
//
// The host owns one (Kestrin::GetJobPool). A thread starts when a job finds
// none idle, up to the pool's size, and ends after a while without work, so
// that a quiet controller keeps none.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrin/Api.h"

namespace qv {

class QV_API JobPool {
  struct Core;

 public:
  class QV_API Job {
   public:
    // Returns once the job has run or was cancelled; runs it here when no
    // thread has taken it. A job cannot wait for itself (std::logic_error).
    void Wait();
    // Runs the job here when no thread has taken it; else returns at once.
    void RunHereIfQueued();
    // Takes the job off the queue when no thread has taken it: it never
    // runs. True when it was taken off.
    bool Cancel();
    bool Done() const;
    // True on the thread that runs this job right now.
    bool RunningHere() const;

    Job(std::shared_ptr<Core> core, std::function<void()> work);

   private:
    friend class JobPool;
    enum class State { kQueued, kRunning, kDone, kCancelled };
    // Runs the work and marks the job done; the caller has set kRunning.
    void Run();

    const std::shared_ptr<Core> core_;
    std::function<void()> work_;
    State state_ = State::kQueued;  // under core_->mutex
  };
  using Ticket = std::shared_ptr<Job>;

  static constexpr unsigned kHostThreads = 4;
  static constexpr std::size_t kHostCapacity = 64;

  static constexpr std::chrono::seconds kIdleLimit{60};

  // Threads are named |name| + "." + a number; |capacity| jobs may wait; a
  // thread without work for |idleLimit| ends.
  JobPool(std::string name, unsigned threads, std::size_t capacity,
          std::chrono::milliseconds idleLimit = kIdleLimit);
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  // Queues |work|; null when the queue is full, the pool stopped or no
  // thread could be started: |work| then never runs.
  Ticket Submit(std::function<void()> work);
  // Refuses new jobs, runs the queued ones and joins the threads. Not from
  // a job of this pool (std::logic_error).
  void Stop();

  unsigned Threads() const { return size_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t Queued() const;
  // Threads started that have not ended.
  std::size_t ThreadCount() const;

 private:
  void Serve();
  // Under threads_mutex_: joins the threads that ended for want of work.
  void ReapLocked();

  const std::string name_;
  const unsigned size_;
  const std::size_t capacity_;
  const std::chrono::milliseconds idle_limit_;
  const std::shared_ptr<Core> core_;
  mutable std::mutex threads_mutex_;  // taken before core_->mutex, never after
  std::vector<std::thread> threads_;
  unsigned next_thread_ = 0;  // the number in the next thread's name
};

}  // namespace qv
