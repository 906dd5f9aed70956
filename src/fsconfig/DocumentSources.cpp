#include "fsconfig/DocumentSources.h"

namespace qv_videointercom {
namespace {

std::string SettingOrDefault(const qv::ConfigManager& config, const char* name) {
  std::string value = config.Get(name);
  return value.empty() ? qv::ConfigManager::DefaultOf(name) : value;
}

}  // namespace

DocumentSettings DocumentSettings::From(const qv::ConfigManager& config) {
  // Every member named: the defaults of the declaration are not made first.
  return DocumentSettings{
      SettingOrDefault(config, "stun_relay"),
      SettingOrDefault(config, "tls_cert_dir"),
      SettingOrDefault(config, "override_gateway_file"),
      ParseFreeswitchEarlyMedia(config.Get(kFreeswitchEarlyMediaSetting))
          .value_or(FreeswitchEarlyMedia::kBroadcast),
  };
}

}  // namespace qv_videointercom
