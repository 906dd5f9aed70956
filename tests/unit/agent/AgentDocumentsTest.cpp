// The keepers built from the agent read what the agent and the host hold.

#include <gtest/gtest.h>

#include "TestHost.h"
#include "commserver/CommserverManager.h"
#include "fsconfig/acl_keeper.h"
#include "fsconfig/dialplan_keeper.h"
#include "fsconfig/profile_keeper.h"
#include "fsconfig/user_keeper.h"
#include "support/AgentView.h"
#include "support/Golden.h"

namespace fsconfig_test {
namespace {

using namespace qv_videointercom;
using testing_support::TestHost;

TEST(AgentDocuments, KeepersReadTheAgentAndTheHostSettings) {
  TestHost t;
  qv::ConfigManager& config = t.host().GetConfigManager();
  config.Set("stun_relay", "stun.example.org");
  config.Set("tls_cert_dir", "/etc/intercom/certs");
  config.Set("override_gateway_file", "/nonexistent/override_gateway");
  IntercomAgent& agent = t.CreateAgent();
  CommserverOf(agent).SetMode(Client);
  CommserverOf(agent).SetAddress("192.0.2.7");

  const DocumentSources sources = ConfigServerOf(agent).document_sources();
  EXPECT_EQ(&sources.sipDevices, &HomeOf(agent).devices);
  EXPECT_EQ(&sources.groups, &HomeOf(agent).groups);
  EXPECT_EQ(sources.proxyAddress, HomeOf(agent).domain);
  EXPECT_FALSE(sources.strictSecurity);  // unless saved
  EXPECT_EQ(sources.controllerId, BoardOf(agent).controller_id());
  EXPECT_EQ(sources.commserver.mode, Client);
  EXPECT_EQ(sources.settings.stunRelay, "stun.example.org");
  EXPECT_EQ(sources.settings.tlsCertDir, "/etc/intercom/certs");
  ASSERT_TRUE(sources.trunkGateways);
  EXPECT_EQ(sources.trunkGateways(), nullptr);  // this host has no cloud trunk

  const AclSources acl = ConfigServerOf(agent).acl_sources();
  EXPECT_EQ(acl.commserver.address, "192.0.2.7");
  EXPECT_EQ(acl.overrideGatewayFile, "/nonexistent/override_gateway");
  EXPECT_EQ(acl.trunkSipHost, BoardOf(agent).trunk_sip_host());

  const std::string sofia = profile_keeper(sources).grab_all();
  EXPECT_NE(sofia.find("value=\"stun:stun.example.org\""), std::string::npos);
  EXPECT_NE(sofia.find("value=\"stun:192.0.2.7\""), std::string::npos);
  EXPECT_NE(acl_keeper(ConfigServerOf(agent).acl_sources()).grab_all().find("cidr=\"192.0.2.7/32\""),
            std::string::npos);
  EXPECT_EQ(user_keeper(ConfigServerOf(agent).document_sources()).grab_all("nobody@192.168.1.20"), kNotFound);
  EXPECT_EQ(
      dialplan_keeper(ConfigServerOf(agent).document_sources(), {{"sip_to_user", "nobody"}}, "").grab_all(),
      kNotFound);
}

}  // namespace
}  // namespace fsconfig_test
