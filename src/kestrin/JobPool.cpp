#include "kestrin/JobPool.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "kestrin/Logging.h"
#include "kestrin/Thread.h"

namespace qv {
namespace {

// The job the calling thread runs now, if any.
thread_local const JobPool::Job* t_job = nullptr;

}  // namespace

struct JobPool::Core {
  std::string name;
  std::mutex mutex;
  std::condition_variable work;  // a job was queued, or the pool stops
  std::condition_variable done;  // a job ended
  std::deque<Ticket> queue;
  unsigned idle = 0;                     // threads waiting for a job
  std::vector<std::thread::id> retired;  // ended for want of work, not yet joined
  bool stopping = false;
};

JobPool::Job::Job(std::shared_ptr<Core> core, std::function<void()> work)
    : core_(std::move(core)), work_(std::move(work)) {}

void JobPool::Job::Run() {
  const Job* outer = t_job;
  t_job = this;
  try {
    work_();
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("kestrin"),
                    "qv::JobPool - a job of " << core_->name << " failed: " << e.what());
  } catch (...) {
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("kestrin"),
                    "qv::JobPool - a job of " << core_->name << " failed");
  }
  t_job = outer;
  // What the work holds goes before anyone learns it is done.
  work_ = nullptr;
  std::lock_guard<std::mutex> lock(core_->mutex);
  state_ = State::kDone;
  core_->done.notify_all();
}

void JobPool::Job::RunHereIfQueued() {
  Ticket self;  // the queue's hold, kept while it runs: the work may let go of every other
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (state_ != State::kQueued) return;
    auto& queue = core_->queue;
    auto it =
        std::find_if(queue.begin(), queue.end(), [this](const Ticket& job) { return job.get() == this; });
    self = std::move(*it);
    queue.erase(it);
    state_ = State::kRunning;
  }
  Run();
}

void JobPool::Job::Wait() {
  if (t_job == this) throw std::logic_error("a job cannot wait for itself");
  RunHereIfQueued();
  std::unique_lock<std::mutex> lock(core_->mutex);
  core_->done.wait(lock, [this] { return state_ == State::kDone || state_ == State::kCancelled; });
}

bool JobPool::Job::Cancel() {
  Ticket self;  // the queue's hold on this job, let go outside the lock
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (state_ != State::kQueued) return false;
  auto& queue = core_->queue;
  auto it = std::find_if(queue.begin(), queue.end(), [this](const Ticket& job) { return job.get() == this; });
  self = std::move(*it);
  queue.erase(it);
  state_ = State::kCancelled;
  core_->done.notify_all();
  return true;
}

bool JobPool::Job::RunningHere() const {
  return t_job == this;
}

bool JobPool::Job::Done() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return state_ == State::kDone || state_ == State::kCancelled;
}

JobPool::JobPool(std::string name, unsigned threads, std::size_t capacity,
                 std::chrono::milliseconds idleLimit)
    : name_(std::move(name)),
      size_(std::max(1u, threads)),
      capacity_(capacity),
      idle_limit_(idleLimit),
      core_(std::make_shared<Core>()) {
  core_->name = name_;
}

JobPool::~JobPool() {
  try {
    Stop();
  } catch (...) {
    LogCaughtException("kestrin", "stopping a job pool");
  }
}

JobPool::Ticket JobPool::Submit(std::function<void()> work) {
  // The pool stops only under threads_mutex_: no check below goes stale.
  std::lock_guard<std::mutex> threads(threads_mutex_);
  ReapLocked();
  auto job = std::make_shared<Job>(core_, std::move(work));
  bool wanted = false;  // more jobs wait than threads do
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->stopping || core_->queue.size() >= capacity_) return nullptr;
    core_->queue.push_back(job);
    wanted = core_->queue.size() > core_->idle;
  }
  core_->work.notify_one();
  if (!wanted || threads_.size() >= size_) return job;
  try {
    threads_.push_back(StartThread(name_ + "." + std::to_string(next_thread_++), [this] { Serve(); }));
  } catch (const std::system_error& e) {
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("kestrin"),
                    "qv::JobPool - " << name_ << " cannot start a thread: " << e.what());
    // With no thread at all nobody would run it.
    if (threads_.empty() && job->Cancel()) return nullptr;
  }
  return job;
}

void JobPool::ReapLocked() {
  std::vector<std::thread::id> retired;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    retired.swap(core_->retired);
  }
  for (const std::thread::id id : retired) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [id](const std::thread& thread) { return thread.get_id() == id; });
    if (it == threads_.end()) continue;
    it->join();  // it has left Serve and touches the pool no more
    threads_.erase(it);
  }
}

void JobPool::Serve() {
  std::unique_lock<std::mutex> lock(core_->mutex);
  for (;;) {
    ++core_->idle;
    const bool woken =
        core_->work.wait_for(lock, idle_limit_, [this] { return core_->stopping || !core_->queue.empty(); });
    --core_->idle;
    if (!woken) {
      // Decided under the lock a Submit queues under: a job queued before
      // this point was seen above, one queued after finds one idle thread fewer.
      core_->retired.push_back(std::this_thread::get_id());
      return;
    }
    if (core_->queue.empty()) return;  // stopping, and nothing is left to run
    Ticket job = std::move(core_->queue.front());
    core_->queue.pop_front();
    job->state_ = Job::State::kRunning;
    lock.unlock();
    job->Run();
    job.reset();
    lock.lock();
  }
}

void JobPool::Stop() {
  if (t_job && t_job->core_ == core_) throw std::logic_error("a job pool cannot stop itself");
  std::vector<std::thread> threads;
  {
    // Joined outside the lock: a job may still submit (and be refused).
    std::lock_guard<std::mutex> guard(threads_mutex_);
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->stopping = true;
    core_->retired.clear();  // joined below with the others
    threads.swap(threads_);
  }
  core_->work.notify_all();
  for (std::thread& thread : threads) thread.join();
  // Without threads (none could start) nobody else runs what is queued.
  for (;;) {
    Ticket job;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      if (core_->queue.empty()) break;
      job = std::move(core_->queue.front());
      core_->queue.pop_front();
      job->state_ = Job::State::kRunning;
    }
    job->Run();
  }
}

std::size_t JobPool::Queued() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->queue.size();
}

std::size_t JobPool::ThreadCount() const {
  std::lock_guard<std::mutex> threads(threads_mutex_);
  std::lock_guard<std::mutex> lock(core_->mutex);
  return threads_.size() - core_->retired.size();
}

}  // namespace qv
