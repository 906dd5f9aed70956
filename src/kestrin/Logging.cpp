#include "kestrin/Logging.h"

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/config.hxx>

#include "kestrin/System.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace qv {
namespace {

// Names whose values are secrets wherever they appear. The cloud trunk's
// "auth-username" is its cloud token.
constexpr std::array<const char*, 8> kSecretNames = {
    "a1-hash", "password", "passwd", "secret", "sip_secret", "token", "auth-password", "auth-username"};
constexpr const char* kMask = "****";

std::string Lower(const std::string& text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Masks every value that starts right after |opening| and ends at the first
// of |terminators| (or the end of the text). Works on |lower| for matching
// and on |out| for the result, keeping both aligned.
void MaskAfter(std::string& out, std::string& lower, const std::string& opening, const char* terminators,
               bool fieldStart = false) {
  std::size_t from = 0;
  while ((from = lower.find(opening, from)) != std::string::npos) {
    if (fieldStart && from != 0 && lower[from - 1] != '&') {
      from += opening.size();
      continue;
    }
    std::size_t start = from + opening.size();
    std::size_t end = lower.find_first_of(terminators, start);
    if (end == std::string::npos) end = lower.size();
    out.replace(start, end - start, kMask);
    lower.replace(start, end - start, kMask);
    from = start + 4;
  }
}

// <name>password</name><value type="..."><static>x</static>
void MaskMessageParams(std::string& out, std::string& lower, const std::string& name) {
  const std::string opening = "<name>" + name + "</name>";
  std::size_t from = 0;
  while ((from = lower.find(opening, from)) != std::string::npos) {
    std::size_t value = lower.find("<static>", from + opening.size());
    std::size_t nextParam = lower.find("<name>", from + opening.size());
    if (value == std::string::npos || (nextParam != std::string::npos && nextParam < value)) {
      from += opening.size();
      continue;
    }
    std::size_t start = value + 8;
    std::size_t end = lower.find('<', start);
    if (end == std::string::npos) end = lower.size();
    out.replace(start, end - start, kMask);
    lower.replace(start, end - start, kMask);
    from = start + 4;
  }
}

// Any case: log4cplus itself spells them in upper case.
bool LevelOf(const std::string& level, log4cplus::LogLevel* out) {
  static const std::pair<const char*, log4cplus::LogLevel> kLevels[] = {
      {"trace", log4cplus::TRACE_LOG_LEVEL}, {"debug", log4cplus::DEBUG_LOG_LEVEL},
      {"info", log4cplus::INFO_LOG_LEVEL},   {"warn", log4cplus::WARN_LOG_LEVEL},
      {"error", log4cplus::ERROR_LOG_LEVEL}, {"off", log4cplus::OFF_LOG_LEVEL}};
  const std::string lower = Lower(level);
  for (const auto& [name, value] : kLevels) {
    if (lower == name) {
      *out = value;
      return true;
    }
  }
  return false;
}

constexpr const char* kConsolePattern = "%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %c %b:%L %M - %m%n";

// The journal's priority of a level, as syslog numbers it.
int JournalPriority(log4cplus::LogLevel level) {
  if (level >= log4cplus::FATAL_LOG_LEVEL) return 2;
  if (level >= log4cplus::ERROR_LOG_LEVEL) return 3;
  if (level >= log4cplus::WARN_LOG_LEVEL) return 4;
  if (level >= log4cplus::INFO_LOG_LEVEL) return 6;
  return 7;
}

// Lines for systemd's journal on standard error: "<N>" gives each line its
// priority, and the journal stamps the time itself. Debug and trace keep
// the thread and the call site, which the journal cannot know.
class JournalLayout : public log4cplus::Layout {
 public:
  JournalLayout() : brief_("%-5p %m%n"), detailed_("%-5p [%t] %b:%L %M - %m%n") {}
  void formatAndAppend(log4cplus::tostream& output,
                       const log4cplus::spi::InternalLoggingEvent& event) override {
    const log4cplus::LogLevel level = event.getLogLevel();
    output << '<' << JournalPriority(level) << '>';
    (level >= log4cplus::INFO_LOG_LEVEL ? brief_ : detailed_).formatAndAppend(output, event);
  }

 private:
  log4cplus::PatternLayout brief_;
  log4cplus::PatternLayout detailed_;
};

// The file names of the file appenders a properties file configures, with
// the name of their appender.
std::vector<std::pair<std::string, std::string>> LogFiles(const std::string& configFile) {
  std::vector<std::pair<std::string, std::string>> files;
  const log4cplus::helpers::Properties all(configFile);
  const log4cplus::helpers::Properties appenders = all.getPropertySubset("log4cplus.appender.");
  for (const std::string& key : appenders.propertyNames()) {
    const std::string suffix = ".File";
    if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string appender = key.substr(0, key.size() - suffix.size());
    if (appender.find('.') != std::string::npos) continue;  // a layout's or filter's setting
    files.emplace_back(appender, appenders.getProperty(key));
  }
  return files;
}

}  // namespace

bool LogToJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  return ::fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

std::string LogConfigProblem(const std::string& configFile) {
  if (::access(configFile.c_str(), R_OK) != 0) {
    return configFile + " cannot be read: " + std::strerror(errno);
  }
  for (const auto& [appender, file] : LogFiles(configFile)) {
    // Opened as the appender will, without truncating what is there.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) {
      return "log file " + file + " (appender " + appender + ") cannot be opened: " + std::strerror(errno);
    }
    ::close(fd);
  }
  return {};
}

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
  // Only asynchronous appenders use log4cplus' thread pool (four threads by
  // default); the host has none, so one thread is kept.
  log4cplus::setThreadPoolSize(1);
  log4cplus::Logger root = log4cplus::Logger::getRoot();
  if (!configFile.empty()) {
    if (!FileX::Exists(configFile)) {
      if (error) *error = "log configuration file not found: " + configFile;
      return false;
    }
    // log4cplus would only say so once on standard error and then drop
    // every line.
    if (std::string problem = LogConfigProblem(configFile); !problem.empty()) {
      if (error) *error = problem;
      return false;
    }
    log4cplus::PropertyConfigurator::doConfigure(configFile);
    return true;
  }
  root.removeAllAppenders();
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
  if (LogToJournal()) {
    console->setLayout(std::make_unique<JournalLayout>());
  } else {
    console->setLayout(std::make_unique<log4cplus::PatternLayout>(kConsolePattern));
  }
  root.addAppender(console);
  root.setLogLevel(logLevel);
  return true;
}

std::string RedactSecrets(const std::string& text) {
  std::string out = text;
  std::string lower = Lower(text);
  for (const char* name : kSecretNames) {
    const std::string n(name);
    MaskAfter(out, lower, "<" + n + ">", "<");                   // <password>x</password>
    MaskAfter(out, lower, "name=\"" + n + "\" value=\"", "\"");  // <param name=".." value=".."/>
    MaskMessageParams(out, lower, n);
    MaskAfter(out, lower, n + "=", "&\r\n ", true);  // form fields
    MaskAfter(out, lower, n + ": ", "\r\n");         // header lines
  }
  return out;
}

void LogCaughtException(const char* logger, const char* what) noexcept {
  try {
    const log4cplus::Logger log = log4cplus::Logger::getInstance(logger);
    try {
      throw;
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(log, what << " failed: " << e.what());
    } catch (...) {
      LOG4CPLUS_ERROR(log, what << " failed");
    }
  } catch (...) {
  }
}

}  // namespace qv
