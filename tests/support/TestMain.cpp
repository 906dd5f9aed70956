// The main of every test binary: logging goes through every formatting path
// (trace level) into a sink that drops it, unless INTERCOM_TEST_LOG names a
// level to print on the console.

#include <cstdlib>

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include "kestrin/Logging.h"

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
  return RUN_ALL_TESTS();
}
