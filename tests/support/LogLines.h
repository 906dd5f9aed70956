#pragma once
// The lines logged to "intercom_nl", from any thread, at every level while
// the recorder lives.

#include <mutex>
#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

namespace testing_support {

class LogLines {
 public:
  LogLines()
      : logger_(log4cplus::Logger::getInstance("intercom_nl")),
        appender_(new Recorder),
        level_(logger_.getLogLevel()) {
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
    auto& recorder = static_cast<Recorder&>(*appender_);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    return recorder.lines;
  }
  int Count(const std::string& text) const {
    int count = 0;
    for (const auto& line : Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

 private:
  struct Recorder : log4cplus::Appender {
    ~Recorder() override { destructorImpl(); }
    void close() override {}
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(event.getMessage());
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  log4cplus::Logger logger_;
  log4cplus::SharedAppenderPtr appender_;
  log4cplus::LogLevel level_;
};

}  // namespace testing_support
