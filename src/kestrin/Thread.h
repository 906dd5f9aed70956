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
//   std::thread worker = qv::StartThread("vi.web", [this] { run_(); });
//   // Where another thread class is needed (a stack size, say):
//   boost::thread thread(attributes, qv::ThreadEntry("vi.patron", [this] { run_(); }));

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

}  // namespace qv
