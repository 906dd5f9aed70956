/*
 * Fail reports a broken invariant on stderr and aborts; QuietLogging sends the root logger's lines
 * to a null appender.
 */
#include "FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

namespace fuzzing {

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::abort();
}

void QuietLogging() {
  // A static initializer runs this once, so later calls add no further appenders.
  static const bool kDone = [] {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    return true;
  }();
  (void)kDone;
}

}  // namespace fuzzing
