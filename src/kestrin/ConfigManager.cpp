/*
 * Keeps the host's settings as a name-to-text map seeded from a fixed default table, with mutex_
 * guarding every read and write of the map. The table lives in a function-local static, so IsKnown
 * and DefaultOf read it without the lock. Set accepts any name: an unknown name is stored and Get
 * returns it, yet IsKnown stays false for it.
 */
#include "kestrin/ConfigManager.h"

#include "kestrin/XmlNode.h"

namespace qv {

const std::vector<std::pair<std::string, std::string>>& ConfigManager::Defaults() {
  // Built once, on the first call; C++ makes that initialisation thread-safe, and the vector keeps
  // its listed order.
  static const std::vector<std::pair<std::string, std::string>> kDefaults = {
      {"http_port", "8095"},
      {"http_allow", ""},  // empty: loopback and this controller's own addresses
      {"esl_host", "127.0.0.1"},
      {"esl_port", "8021"},
      {"esl_password", "TideRun"},
      {"statsd", "127.0.0.1:8125"},
      {"sysman", "sysman"},
      {"override_gateway_file", "/etc/override_gateway"},
      {"client_cert_file", "/etc/openvpn/client.pem"},
      {"client_key_file", ""},                           // empty: the key is in client_cert_file
      {"snapshot_dir", "/var/lib/intercom/snapshots/"},  // the unit's StateDirectory
      {"snapshot_deadline_ms", "2000"},                  // how long a door call waits for its snapshot URL
      {"ca_file", ""},
      {"tls_cert_dir", "/etc/openvpn"},
      {"stun_relay", "stun.freeswitch.org"},
      {"freeswitch_early_media", "broadcast"},
      {"cloud_locator_url", ""},
      {"state_file", "/var/lib/intercom/state.xml"},
      {"control_socket", "/run/intercom/control.sock"},
      {"log_config", ""},
      {"log_level", "info"},
  };
  return kDefaults;
}

ConfigManager::ConfigManager() {
  // Every known name starts at its default, so Get returns the default until a Set replaces it.
  for (const auto& [name, value] : Defaults()) values_[name] = value;
}

std::string ConfigManager::Get(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find(name);
  // Only a name that is neither a default nor ever Set reads as empty.
  return it == values_.end() ? std::string() : it->second;
}

int ConfigManager::GetInt(const std::string& name) const {
  // An unknown name hands the empty text to ParseInt.
  return ParseInt(Get(name));
}

void ConfigManager::Set(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adds the name when absent, with no check against the default table.
  values_[name] = value;
}

bool ConfigManager::IsKnown(const std::string& name) const {
  // A linear scan of the roughly twenty immutable entries; no lock is needed.
  for (const auto& entry : Defaults()) {
    if (entry.first == name) return true;
  }
  return false;
}

std::string ConfigManager::DefaultOf(const std::string& name) {
  for (const auto& [known, value] : Defaults()) {
    if (known == name) return value;
  }
  // Empty text is also the default of known settings such as ca_file, so only IsKnown tells an
  // unknown name apart.
  return {};
}

}  // namespace qv
