// The main of every test binary: logging goes through every formatting path
// (trace level) into a sink that drops it, unless INTERCOM_TEST_LOG names a
// level to print on the console.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include "Threads.h"
#include "kestrin/Logging.h"

namespace {

// A worker the code under test let go of (a detached request thread) may
// still be ending when the tests are done. Leaving main then would pull
// logging and OpenSSL down under it, and LeakSanitizer would count the
// thread-local state it was about to free as leaked; so wait (bounded) for
// the threads that were not there before the tests.
void WaitForThreadsToEnd(const std::set<std::string>& before) {
  testing_support::WaitUntil(
      [&before] {
        const std::set<std::string> now = testing_support::ThreadIds();
        return std::includes(before.begin(), before.end(), now.begin(), now.end());
      },
      std::chrono::seconds(6), std::chrono::milliseconds(2), [] {});
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  log4cplus::Initializer logging;
  if (const char* level = std::getenv("INTERCOM_TEST_LOG")) {
    qv::ConfigureLogging("", level, nullptr);
  } else {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
  }
  const std::set<std::string> before = testing_support::ThreadIds();
  const int result = RUN_ALL_TESTS();
  WaitForThreadsToEnd(before);
  return result;
}
