/*
 * Bounds and paces the hand-over of received events to the agent's queue. push() appends under the
 * state's mutex and posts a drain only when none is pending. drain_ takes out one batch,
 * dispatches it with the lock released and posts itself again while events remain. close() drops
 * the rest and waits for a dispatch on another thread. Each posted drain holds the shared state,
 * so one that runs late finds it closed.
 */
#include "eventlink/event_backlog.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "esl/Event.h"
#include "eventlink/LogThrottle.h"
#include "kestrin/Log.h"
#include "kestrin/Thread.h"

namespace qv_videointercom {

struct event_backlog::state {
  // Both sizes are at least 1: a capacity of 0 would make every push wait forever, and a batch of
  // 0 would drain nothing yet repost forever.
  state(DispatchFn dispatchWith, PostFn postWith, std::size_t capacityOf, std::size_t batchOf)
      : dispatch(std::move(dispatchWith)),
        post(std::move(postWith)),
        capacity(std::max<std::size_t>(1, capacityOf)),
        batch(std::max<std::size_t>(1, batchOf)) {}

  void post_drain(const std::shared_ptr<state>& self) {
    // The lambda copies the shared_ptr, so the state lives until the posted drain has run.
    post([self] { drain_(self); });
  }

  const DispatchFn dispatch;
  const PostFn post;
  const std::size_t capacity;
  const std::size_t batch;

  mutable std::mutex mutex;
  std::condition_variable not_full;
  std::deque<std::unique_ptr<esl::Event>> events;
  bool drain_posted = false;
  std::atomic<bool> closed{false};  // written under |mutex|
  std::atomic<std::uint64_t> dispatched{0};
  // Under |mutex|: the thread of the dispatch under way, so that close()
  // waits for it without a lock held across the dispatch.
  qv::ThreadId dispatching;
  std::condition_variable idle;
  std::size_t blocked = 0;  // under |mutex|: threads waiting in push() or close()
  LogThrottle full_log;
};

event_backlog::event_backlog(DispatchFn dispatch, PostFn post, std::size_t capacity, std::size_t batch)
    : state_(std::make_shared<state>(std::move(dispatch), std::move(post), capacity, batch)) {}

event_backlog::~event_backlog() {
  try {
    close();
  } catch (...) {
    // Only a failing lock throws here; the drain keeps its own share of the state.
  }
}

bool event_backlog::push(std::unique_ptr<esl::Event> event) {
  state& s = *state_;
  bool post = false;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.closed && s.events.size() >= s.capacity) {
      if (std::size_t held = 0; s.full_log.Allow(&held)) {
        LOG4CPLUS_INFO(Log(), "ESL: event_socket_patron: "
                                  << s.events.size()
                                  << " events wait for the agent; reading from the freeswitch event socket "
                                     "pauses until it catches up"
                                  << HeldBack(held));
      }
      ++s.blocked;
      // Wakes on close as well, so a waiting worker leaves push() with false.
      s.not_full.wait(lock, [&s] { return s.closed || s.events.size() < s.capacity; });
      --s.blocked;
    }
    if (s.closed) return false;
    s.events.push_back(std::move(event));
    // Only the push that finds drain_posted false posts; with a drain already queued, later pushes
    // just append and that drain takes them.
    post = !std::exchange(s.drain_posted, true);
  }
  if (post) s.post_drain(state_);
  return true;
}

void event_backlog::drain_(const std::shared_ptr<state>& shared) {
  state& s = *shared;
  std::vector<std::unique_ptr<esl::Event>> batch;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closed) return;
    const std::size_t count = std::min(s.batch, s.events.size());
    batch.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      batch.push_back(std::move(s.events.front()));
      s.events.pop_front();
    }
  }
  s.not_full.notify_all();

  for (const auto& event : batch) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // Checked before each event, so a close() between two dispatches stops the batch; the rest
      // are destroyed with the vector.
      if (s.closed) break;
      s.dispatching = qv::CurrentThread();
    }
    try {
      s.dispatch(*event);
      // Counted only when the dispatch returns; a throwing one is logged and the batch goes on.
      s.dispatched.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::exception& error) {
      LOG4CPLUS_ERROR(Log(), "ESL: event_socket_patron: an event could not be handled: " << error.what());
    }
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // Cleared even after an exception; idle then lets a close() waiting on another thread
      // return.
      s.dispatching = qv::ThreadId();
    }
    s.idle.notify_all();
  }

  bool more = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    more = !s.closed && !s.events.empty();
    // Cleared under the lock push() checks, so a push after this posts a fresh drain and no event
    // is stranded.
    if (!more) s.drain_posted = false;
  }
  // Behind whatever was posted meanwhile.
  if (more) s.post_drain(shared);
}

void event_backlog::close() {
  state& s = *state_;
  std::deque<std::unique_ptr<esl::Event>> dropped;
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.closed = true;
    // Swapped out, so the dropped events are destroyed at the end of the function, after the lock
    // is released.
    dropped.swap(s.events);
    s.not_full.notify_all();
    // A dispatch that closes its own backlog cannot wait for itself.
    const qv::ThreadId self = qv::CurrentThread();
    ++s.blocked;
    // drain_ checks closed and sets dispatching under this mutex, so once this wait ends no new
    // dispatch can start.
    s.idle.wait(lock, [&s, self] { return s.dispatching == qv::ThreadId() || s.dispatching == self; });
    --s.blocked;
  }
}

std::uint64_t event_backlog::dispatched() const {
  return state_->dispatched.load(std::memory_order_relaxed);
}

bool event_backlog::closed() const {
  return state_->closed;
}

std::size_t event_backlog::blocked() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->blocked;
}

std::size_t event_backlog::size() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->events.size();
}

std::vector<std::string> event_backlog::names() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<std::string> names;
  names.reserve(state_->events.size());
  for (const auto& event : state_->events) names.push_back(event->HeaderOr("Event-Name"));
  return names;
}

}  // namespace qv_videointercom
