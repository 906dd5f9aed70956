/*
 * Reads the cloud settings from ConfigManager keys, logs a single note that the cloud is idle, and
 * builds the user agent string from the build version.
 */
#include "kestrin/cloud/CloudConfig.h"

#include <mutex>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "kestrin/ConfigManager.h"
#include "kestrin/System.h"

namespace qv::cloud {

CloudConfig CloudConfig::FromSettings(const ConfigManager& settings) {
  CloudConfig config;
  config.locatorUrl = settings.Get("cloud_locator_url");
  config.clientCertFile = settings.Get("client_cert_file");
  config.clientKeyFile = settings.Get("client_key_file");
  config.caFile = settings.Get("ca_file");
  return config;
}

void NoteCloudIdle() {
  // call_once logs the note only once per process, however often and from however many threads it
  // is called.
  static std::once_flag once;
  std::call_once(once, [] {
    LOG4CPLUS_INFO(
        log4cplus::Logger::getInstance("intercom_nl"),
        "Cloud services are not configured (cloud_locator_url is empty); the cloud features stay idle.");
  });
}

std::string UserAgent() {
  return "Intercom " + version::get_build_version();
}

}  // namespace qv::cloud
