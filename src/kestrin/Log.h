#pragma once
// The agent's one logger, "intercom_nl", shared by every folder of the plug-in
// from the lowest layer up.
// Log through the LOG4CPLUS_* macros so that every line carries its file,
// line and function.

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "kestrin/Logging.h"

namespace qv_videointercom {

inline log4cplus::Logger& Log() {
  static log4cplus::Logger logger = log4cplus::Logger::getInstance("intercom_nl");
  return logger;
}

using qv::RedactSecrets;

}  // namespace qv_videointercom
