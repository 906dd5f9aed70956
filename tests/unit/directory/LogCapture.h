/*
 * Captures what the "intercom_nl" logger emits while the object exists. The constructor raises the
 * logger to TRACE so no message is filtered out, and attaches a Recorder. The destructor detaches
 * the Recorder and restores the saved level. Readers work on a locked copy of the recorded pairs,
 * so a test can inspect warnings or search the text while other threads keep logging. Copying is
 * deleted because two objects would each detach the same appender and restore the level.
 */
#pragma once
// Records what is logged, from any thread, while it is alive.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

namespace qv_videointercom::testing {

class LogCapture {
 public:
  LogCapture() : logger_(log4cplus::Logger::getInstance("intercom_nl")), appender_(new Recorder) {
    oldLevel_ = logger_.getLogLevel();
    logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    logger_.addAppender(appender_);
  }
  ~LogCapture() {
    logger_.removeAppender(appender_);
    logger_.setLogLevel(oldLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines at warn level and above.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> lines;
    for (const auto& [level, text] : Snapshot()) {
      // Levels are compared numerically, so ERROR and FATAL lines count too.
      if (level >= log4cplus::WARN_LOG_LEVEL) lines.push_back(text);
    }
    return lines;
  }
  bool Contains(const std::string& text) const {
    for (const auto& line : Snapshot()) {
      if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct Recorder : log4cplus::Appender {
    // log4cplus appenders call destructorImpl from their own destructor, so the appender is closed
    // while the derived object still exists.
    ~Recorder() override { destructorImpl(); }
    // Nothing is held open, so closing has nothing to release.
    void close() override {}
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(event.getLogLevel(), event.getMessage());
    }
    std::mutex mutex;
    std::vector<std::pair<log4cplus::LogLevel, std::string>> lines;
  };
  // A copy: threads such as the event link's worker log while tests read.
  std::vector<std::pair<log4cplus::LogLevel, std::string>> Snapshot() const {
    // The cast holds because the constructor only ever stores a Recorder in appender_.
    auto& recorder = static_cast<Recorder&>(*appender_);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    return recorder.lines;
  }

  log4cplus::Logger logger_;
  log4cplus::SharedAppenderPtr appender_;
  log4cplus::LogLevel oldLevel_;
};

}  // namespace qv_videointercom::testing
