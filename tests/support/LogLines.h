/*
 * Captures every message logged to a named log4cplus logger while the object lives. The
 * constructor opens the logger's threshold to all levels and attaches a private appender, and the
 * destructor detaches it and restores the saved level. The appender stores each event's level and
 * message under its own mutex, and readers always work from a locked copy, so Lines, Warnings and
 * Count can run while other threads still log.
 */
#pragma once
// The lines logged to "intercom_nl" (or another logger), from any thread, at
// every level while the recorder lives.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

namespace testing_support {

class LogLines {
 public:
  explicit LogLines(const char* logger = "intercom_nl")
      : logger_(log4cplus::Logger::getInstance(logger)),
        appender_(new Recorder),
        level_(logger_.getLogLevel()) {
    // Every level is let through so that Warnings can filter afterwards; level_ already holds the
    // earlier threshold for the destructor.
    logger_.setLogLevel(log4cplus::ALL_LOG_LEVEL);
    logger_.addAppender(appender_);
  }
  ~LogLines() {
    logger_.removeAppender(appender_);
    logger_.setLogLevel(level_);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& [level, text] : Snapshot()) lines.push_back(text);
    return lines;
  }
  // Lines at warn level and above.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> lines;
    for (const auto& [level, text] : Snapshot()) {
      // log4cplus levels are ordered numbers, so WARN, ERROR and FATAL all pass this comparison.
      if (level >= log4cplus::WARN_LOG_LEVEL) lines.push_back(text);
    }
    return lines;
  }
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  int Count(const std::string& text) const {
    int count = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (const auto& line : Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

 private:
  struct Recorder : log4cplus::Appender {
    ~Recorder() override { destructorImpl(); }
    void close() override {}
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(event.getLogLevel(), event.getMessage());
    }
    std::mutex mutex;
    std::vector<std::pair<log4cplus::LogLevel, std::string>> lines;
  };
  // A copy: other threads (the event link's worker, libcurl's) log while
  // tests read.
  std::vector<std::pair<log4cplus::LogLevel, std::string>> Snapshot() const {
    // The constructor created the appender as a Recorder, so this downcast holds.
    auto& recorder = static_cast<Recorder&>(*appender_);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    return recorder.lines;
  }
  log4cplus::Logger logger_;
  log4cplus::SharedAppenderPtr appender_;
  log4cplus::LogLevel level_;
};

}  // namespace testing_support
