#pragma once
// The events the link has received and the agent has not handled yet. The
// link's worker appends them; while the backlog is full the worker waits, so
// reading from the socket pauses and FreeSWITCH keeps the rest in its own
// queue for this listener: nothing is lost and memory stays bounded.
//
// At most one drain is posted to the agent's work queue at a time. It hands
// a small batch to the agent and posts itself again while events remain, so
// anything else on that queue (host commands, configuration requests,
// shutdown) waits for one batch at most, however long the backlog.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace esl {
class Event;
}

namespace qv_videointercom {

class event_backlog {
 public:
  using DispatchFn = std::function<void(const esl::Event&)>;
  using PostFn = std::function<void(std::function<void()>)>;

  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::size_t kBatch = 32;

  // |dispatch| runs on the queue |post| posts to.
  event_backlog(DispatchFn dispatch, PostFn post, std::size_t capacity = kCapacity,
                std::size_t batch = kBatch);
  ~event_backlog();
  event_backlog(const event_backlog&) = delete;
  event_backlog& operator=(const event_backlog&) = delete;

  // Appends the event, waiting while the backlog is full. False, with the
  // event dropped, once closed.
  bool push(std::unique_ptr<esl::Event> event);
  // Drops what waits, refuses what comes, ends a wait in push() and waits
  // for a dispatch under way on another thread: afterwards nothing reaches
  // the dispatcher. No lock is held across a dispatch.
  void close();
  bool closed() const;

  std::size_t size() const;
  // Threads waiting in push() for room or in close() for a dispatch.
  std::size_t blocked() const;
  // Events handed to the dispatcher so far.
  std::uint64_t dispatched() const;
  // "Event-Name" of each waiting event, oldest first.
  std::vector<std::string> names() const;

 private:
  struct state;
  static void drain_(const std::shared_ptr<state>& shared);

  // Shared with the posted drain, which may run after the backlog is gone.
  std::shared_ptr<state> state_;
};

}  // namespace qv_videointercom
