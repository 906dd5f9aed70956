/*
 * Wraps thread bodies in ThreadEntry, which names the thread, runs the body and logs any exception
 * that escapes. StartThread returns the wrapped body as a std::thread. Thread hands the wrapper to
 * a raw pthread through a heap copy that RunEntry takes over. JoinQuietly joins an owned thread
 * when its handle is destroyed or assigned to.
 */
#include "kestrin/Thread.h"

#include <cxxabi.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <boost/core/demangle.hpp>

#include "kestrin/System.h"

namespace qv {
namespace {

// The class of the exception being handled, readable; "unknown" when the
// runtime cannot tell.
std::string CurrentExceptionClass() {
  // This only yields a type inside a handler, which is why LogEscaped is called from within the
  // catch clauses.
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type ? boost::core::demangle(type->name()) : std::string("unknown");
}

void LogEscaped(const std::string& thread, const std::string& what) noexcept {
  // Logging can throw; any failure is swallowed so that nothing leaves the thread entry and ends
  // the process.
  try {
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("kestrin"),
                    "qv::ThreadEntry - thread " << thread << " ended by an exception "
                                                << CurrentExceptionClass() << ": " << what);
  } catch (...) {
  }
}

}  // namespace

std::function<void()> ThreadEntry(std::string name, std::function<void()> body) {
  return [name = std::move(name), body = std::move(body)] {
    KernelX::SetThreadDescription(pthread_self(), name);
    // The forced-unwind handler must stay ahead of catch (...), which would otherwise swallow a
    // cancellation; glibc aborts a thread whose forced unwind is caught and not rethrown.
    try {
      body();
    } catch (abi::__forced_unwind&) {
      throw;  // a cancelled thread must unwind to its end
    } catch (const std::exception& e) {
      LogEscaped(name, e.what());
    } catch (...) {
      LogEscaped(name, "(not a std::exception)");
    }
  };
}

std::thread StartThread(std::string name, std::function<void()> body) {
  return std::thread(ThreadEntry(std::move(name), std::move(body)));
}

namespace {

void* RunEntry(void* entry) {
  // The unique_ptr frees the heap copy when the thread's run ends.
  std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(entry));
  (*run)();  // ThreadEntry: nothing leaves it
  return nullptr;
}

}  // namespace

Thread::Thread(std::string name, std::function<void()> body, std::size_t stackSize) {
  // The entry lives on the heap because the new thread may start running after this constructor
  // has returned.
  auto entry = std::make_unique<std::function<void()>>(ThreadEntry(std::move(name), std::move(body)));
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0)
    throw std::system_error(error, std::generic_category());
  // With 0 the stack size is left alone; a size the system refuses fails here, and no thread is
  // created.
  int error = stackSize ? ::pthread_attr_setstacksize(&attributes, stackSize) : 0;
  if (error == 0) error = ::pthread_create(&handle_, &attributes, &RunEntry, entry.get());
  ::pthread_attr_destroy(&attributes);
  // On this throw the unique_ptr still owns the entry and frees it.
  if (error != 0) throw std::system_error(error, std::generic_category(), "no thread");
  (void)entry.release();  // the thread owns it now
  started_ = true;
}

Thread::~Thread() {
  JoinQuietly();
}

// Clearing the source's flag keeps its destructor from joining the thread that this object now
// holds.
Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), started_(other.started_) {
  other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // A thread this object already holds is joined before the new handle replaces it.
    JoinQuietly();
    handle_ = other.handle_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

void Thread::Join() {
  if (!started_) return;
  // Joining the calling thread itself could never return.
  if (::pthread_equal(handle_, ::pthread_self())) throw std::logic_error("a thread cannot join itself");
  ::pthread_join(handle_, nullptr);
  started_ = false;
}

void Thread::JoinQuietly() noexcept {
  if (!started_) return;
  // This is reached when a thread destroys or reassigns its own handle; detaching frees the
  // thread's resources when it ends, with no one joining it.
  if (::pthread_equal(handle_, ::pthread_self())) {
    // Its own handle, let go on its own thread: it ends by itself.
    ::pthread_detach(handle_);
    started_ = false;
    try {
      LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("kestrin"),
                      "qv::Thread - a thread let go of its own handle");
    } catch (...) {
    }
    return;
  }
  ::pthread_join(handle_, nullptr);
  started_ = false;
}

}  // namespace qv
