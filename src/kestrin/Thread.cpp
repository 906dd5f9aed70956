#include "kestrin/Thread.h"

#include <cxxabi.h>

#include <exception>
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
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type ? boost::core::demangle(type->name()) : std::string("unknown");
}

void LogEscaped(const std::string& thread, const std::string& what) noexcept {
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

}  // namespace qv
