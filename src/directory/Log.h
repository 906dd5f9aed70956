#pragma once
// The agent logs through one logger; directory classes use it too.

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace qv_videointercom {

inline log4cplus::Logger DirectoryLog() {
  return log4cplus::Logger::getInstance("intercom_nl");
}

}  // namespace qv_videointercom
