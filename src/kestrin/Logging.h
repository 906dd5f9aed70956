#pragma once
// Logging set-up for the host process: every line carries the source file,
// line and function of its call site.

#include <string>

#include "kestrin/Api.h"

namespace qv {

// A log4cplus properties file when |configFile| is not empty, else one
// console appender at |level| (trace, debug, info, warn, error, off; in any
// case).
// Returns false with |error| set when the file or level is unusable.
QV_API bool ConfigureLogging(const std::string& configFile, const std::string& level, std::string* error);
QV_API bool IsLogLevel(const std::string& level);

// Whether standard error is systemd's journal (JOURNAL_STREAM names it):
// console lines then carry the journal's priority and no time stamp.
QV_API bool LogToJournal();

// Why a log4cplus properties file cannot serve: unreadable, or a file
// appender whose file cannot be opened for writing. Empty when it can.
QV_API std::string LogConfigProblem(const std::string& configFile);

// Replaces the values of secret-bearing items in a text meant for a log line
// (XML elements and parameters, command message parameters, form fields,
// header lines) by "****"; everything else is kept.
QV_API std::string RedactSecrets(const std::string& text);

// From a catch block: logs the exception being handled at error level on
// |logger| as |what| + " failed: " + its reason. Never throws, so that
// destructors and C callbacks can use it.
QV_API void LogCaughtException(const char* logger, const char* what) noexcept;

}  // namespace qv
