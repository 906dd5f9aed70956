#pragma once
// Starting the threads of this project. Every thread we start runs its body
// through ThreadEntry, so that one rule holds everywhere: the thread carries
// its name (the kernel keeps 15 characters), and an exception that leaves
// the body is logged (logger "kestrin", error level) with the thread's name,
// the exception's class and its text, and ends only that thread, never the
// process.
//
// The catch-all is the last net, not the way a piece of work fails: a body
// that owes others something (a result to post, a flag to clear, a promise
// to keep) settles it on its own failure path, since nothing is left to do
// it once the exception has reached the entry.
//
//   qv::Thread worker("vi.web", [this] { run_(); });
//   qv::Thread patron("vi.patron", [this] { run_(); }, 256 * 1024);  // a stack size
//
// Outside src/kestrin threads are held as qv::Thread (scripts/lint checks
// it); blocking work goes to the host's JobPool instead.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "kestrin/Api.h"

namespace qv {

// |body| wrapped as a thread's entry: names the calling thread |name|, runs
// |body| and catches whatever it throws.
QV_API std::function<void()> ThreadEntry(std::string name, std::function<void()> body);

// A new thread running ThreadEntry(name, body). Throws std::system_error
// when no thread can be made (the caller's failure path).
QV_API std::thread StartThread(std::string name, std::function<void()> body);

// A thread of ours that its owner joins: started through ThreadEntry,
// movable, never copied. A thread still joinable when its handle is
// destroyed or assigned to is joined then.
class QV_API Thread {
 public:
  Thread() = default;
  // |stackSize| 0: the system's default. Throws std::system_error when no
  // thread can be made (the caller's failure path).
  Thread(std::string name, std::function<void()> body, std::size_t stackSize = 0);
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Joinable() const { return started_; }
  // Waits for the thread's end. Not from the thread itself (std::logic_error).
  void Join();

 private:
  void JoinQuietly() noexcept;

  pthread_t handle_{};
  bool started_ = false;
};

// Which thread runs: for code that must know whether it is on a given
// thread (a dispatch under way), without starting any.
using ThreadId = std::thread::id;
inline ThreadId CurrentThread() {
  return std::this_thread::get_id();
}

}  // namespace qv
