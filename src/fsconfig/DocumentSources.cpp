#include "fsconfig/DocumentSources.h"

namespace qv_videointercom {
namespace {

std::string SettingOrDefault(const qv::ConfigManager& config, const char* name) {
  std::string value = config.Get(name);
  return value.empty() ? qv::ConfigManager::DefaultOf(name) : value;
}

}  // namespace

DocumentSettings DocumentSettings::From(const qv::ConfigManager& config) {
  DocumentSettings settings;
  settings.stunRelay = SettingOrDefault(config, "stun_relay");
  settings.tlsCertDir = SettingOrDefault(config, "tls_cert_dir");
  settings.overrideGatewayFile = SettingOrDefault(config, "override_gateway_file");
  settings.earlyMedia = ParseFreeswitchEarlyMedia(config.Get(kFreeswitchEarlyMediaSetting))
                            .value_or(FreeswitchEarlyMedia::kBroadcast);
  return settings;
}

}  // namespace qv_videointercom
