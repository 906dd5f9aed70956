/*
 * Tests the XML document that profile_keeper builds from a Home's sources. Each test configures a
 * fresh Home and calls grab_all. The result is either compared with a golden file or parsed by
 * ProfilesOf into a map from profile name to its name/value settings in document order. The cases
 * cover which profiles appear for each comm server mode, what strict security changes, and how
 * DocumentSettings takes values and defaults from a ConfigManager.
 */
#include "fsconfig/profile_keeper.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/Golden.h"
#include "support/Home.h"

namespace fsconfig_test {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Profile name -> its settings in document order.
std::map<std::string, Settings> ProfilesOf(const std::string& text) {
  std::map<std::string, Settings> profiles;
  auto root = Parse(text);
  // A document that does not parse gives an empty map, which the callers' name and count checks
  // then reject.
  if (!root) return profiles;
  // Profiles are expected under section, configuration, profiles, and each profile's parameters
  // under its settings child.
  auto list = root->GetChild("section")->GetChild("configuration")->GetChild("profiles");
  for (const auto& profile : list->GetChildren()) {
    // operator[] creates the entry on first use, so two profiles with the same name would append
    // to one Settings list.
    Settings& settings = profiles[profile->GetAttribute("name")];
    for (const auto& param : profile->GetChild("settings")->GetChildren()) {
      settings.emplace_back(param->GetAttribute("name"), param->GetAttribute("value"));
    }
  }
  return profiles;
}

// Names come out in std::map key order, so expected lists are written alphabetically.
std::vector<std::string> NamesOf(const std::map<std::string, Settings>& profiles) {
  std::vector<std::string> names;
  for (const auto& entry : profiles) names.push_back(entry.first);
  return names;
}

TEST(ProfileKeeper, GoldenDocuments) {
  {
    Home home;
    // A default Home starts with no comm server mode chosen.
    EXPECT_EQ(home.commserver.mode, NotSet);
    ExpectGolden(profile_keeper(home.Sources()).grab_all(), "sofia_notset.xml");
  }
  {
    // A strict client of the comm server at 192.0.2.7, with other settings.
    Home home;
    home.strict = true;
    home.commserver.mode = Client;
    home.commserver.address = "192.0.2.7";
    home.settings.stunRelay = "stun.example.net";
    home.settings.tlsCertDir = "/etc/intercom/certs";
    ExpectGolden(profile_keeper(home.Sources()).grab_all(), "sofia_client_strict.xml");
  }
}

TEST(ProfileKeeper, CommserverProfileFollowsTheMode) {
  struct Case {
    CommserverMode mode;
    std::string address;
    bool commserverProfile;
    bool stunAddress;
  };
  // Only Disabled drops the commserver profile. The ext- STUN settings appear only for Client with
  // a nonempty address: 44 settings there against 42 elsewhere.
  const Case cases[] = {
      {NotSet, "", true, false},         {Disabled, "192.0.2.7", false, false}, {Client, "", true, false},
      {Client, "192.0.2.7", true, true}, {Server, "192.0.2.7", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(CommserverModeText(c.mode)) + " '" + c.address + "'");
    Home home;
    home.commserver.mode = c.mode;
    home.commserver.address = c.address;
    const auto profiles = ProfilesOf(profile_keeper(home.Sources()).grab_all());
    if (!c.commserverProfile) {
      EXPECT_EQ(NamesOf(profiles), (std::vector<std::string>{"external", "internal"}));
      continue;
    }
    ASSERT_EQ(profiles.count("commserver"), 1u);
    const Settings& settings = profiles.at("commserver");
    if (c.stunAddress) {
      // The two STUN entries follow the 42 base settings, at indexes 42 and 43.
      ASSERT_EQ(settings.size(), 44u);
      EXPECT_EQ(settings[42], (std::pair<std::string, std::string>("ext-rtp-ip", "stun:192.0.2.7")));
      EXPECT_EQ(settings[43], (std::pair<std::string, std::string>("ext-sip-ip", "stun:192.0.2.7")));
    } else {
      EXPECT_EQ(settings.size(), 42u);
      // rfind from position 0 is a prefix test: it returns 0 only when the name begins with ext-.
      for (const auto& setting : settings) EXPECT_NE(setting.first.rfind("ext-", 0), 0u) << setting.first;
    }
  }
}

// Strict security changes three values on each profile and nothing else.
TEST(ProfileKeeper, StrictSecurityChangesOnlyTheTlsValues) {
  Home home;
  // The same Home is rendered twice, so any difference comes from the strict flag alone.
  const auto relaxed = ProfilesOf(profile_keeper(home.Sources()).grab_all());
  home.strict = true;
  const auto strict = ProfilesOf(profile_keeper(home.Sources()).grab_all());
  ASSERT_EQ(NamesOf(strict), (std::vector<std::string>{"commserver", "external", "internal"}));
  for (const auto& [name, settings] : strict) {
    SCOPED_TRACE(name);
    const Settings& before = relaxed.at(name);
    ASSERT_EQ(settings.size(), before.size());
    std::map<std::string, std::pair<std::string, std::string>> changed;
    for (std::size_t i = 0; i < settings.size(); ++i) {
      // Names must match position by position, so strict mode neither adds, drops nor reorders
      // settings.
      ASSERT_EQ(settings[i].first, before[i].first);
      if (settings[i].second != before[i].second) {
        changed[settings[i].first] = {before[i].second, settings[i].second};
      }
    }
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_EQ(changed["tls-only"], (std::pair<std::string, std::string>("false", "true")));
    EXPECT_EQ(changed["tls-version"], (std::pair<std::string, std::string>("tlsv1.1,tlsv1.2", "tlsv1.2")));
    EXPECT_EQ(changed["tls-ciphers"].first, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
    // Only the start of the strict cipher list is pinned.
    EXPECT_EQ(changed["tls-ciphers"].second.rfind("ECDHE-ECDSA-AES256-GCM-SHA384:", 0), 0u);
  }
}

TEST(ProfileKeeper, SettingsComeFromTheHost) {
  qv::ConfigManager config;
  config.Set("stun_relay", "stun.example.org");
  config.Set("tls_cert_dir", "");  // empty reads as the default
  const DocumentSettings settings = DocumentSettings::From(config);
  EXPECT_EQ(settings.stunRelay, "stun.example.org");
  // An empty tls_cert_dir falls back to this default, and the override gateway file, never set
  // here, also takes its default.
  EXPECT_EQ(settings.tlsCertDir, "/etc/openvpn");
  EXPECT_EQ(settings.overrideGatewayFile, "/etc/override_gateway");
}

}  // namespace
}  // namespace fsconfig_test
