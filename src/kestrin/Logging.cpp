#include "kestrin/Logging.h"

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include "kestrin/System.h"

namespace qv {
namespace {

bool LevelOf(const std::string& level, log4cplus::LogLevel* out) {
  static const std::pair<const char*, log4cplus::LogLevel> levels[] = {
      {"trace", log4cplus::TRACE_LOG_LEVEL}, {"debug", log4cplus::DEBUG_LOG_LEVEL},
      {"info", log4cplus::INFO_LOG_LEVEL},   {"warn", log4cplus::WARN_LOG_LEVEL},
      {"error", log4cplus::ERROR_LOG_LEVEL}, {"off", log4cplus::OFF_LOG_LEVEL}};
  for (const auto& [name, value] : levels) {
    if (level == name) {
      *out = value;
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsLogLevel(const std::string& level) {
  log4cplus::LogLevel ignored;
  return LevelOf(level, &ignored);
}

bool ConfigureLogging(const std::string& configFile, const std::string& level, std::string* error) {
  log4cplus::LogLevel logLevel = log4cplus::INFO_LOG_LEVEL;
  if (!LevelOf(level, &logLevel)) {
    if (error) *error = "unknown log level '" + level + "' (trace, debug, info, warn, error, off)";
    return false;
  }
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  if (!configFile.empty()) {
    if (!FileX::Exists(configFile)) {
      if (error) *error = "log configuration file not found: " + configFile;
      return false;
    }
    log4cplus::PropertyConfigurator::doConfigure(configFile);
    return true;
  }
  root.removeAllAppenders();
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
  console->setLayout(std::make_unique<log4cplus::PatternLayout>(
      "%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %c %b:%L %M - %m%n"));
  root.addAppender(console);
  root.setLogLevel(logLevel);
  return true;
}

}  // namespace qv
