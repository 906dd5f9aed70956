/*
 * Tests the configuration server feature through a FeatureHost. The fixture registers the
 * feature's commands once, and Request runs either an entry's request handler, returning its XML,
 * or its plain command, returning null. The tests check that document and ACL sources come from
 * the home and from the board's callbacks. They check that strict security is read, set and
 * carried through the saved state, and that FreeSWITCH reloads only on a change. They also check
 * that Status reports what the server waits for, and that an out-of-range HTTP port leaves Start
 * without a server.
 */
#include "configserver/ConfigServerFeature.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin/CmdMessage.h"
#include "kestrin/ConfigManager.h"
#include "support/FeatureHost.h"

namespace qv_videointercom {
namespace {

using Strings = std::vector<std::string>;

class ConfigServerFeatureTest : public ::testing::Test {
 protected:
  ConfigServerFeatureTest() : feature(*t.context) {
    feature.RegisterCommands();
    commands = t.TakeCommands();
  }
  qv::XmlNode::Ptr Request(const std::string& name, const std::string& strict = "") {
    qv::CmdMessage message(name);
    // The flag travels as a STRING parameter; with an empty argument the message carries no
    // parameter at all.
    if (!strict.empty()) message.AddParam("use_strict_security", "STRING", strict);
    // at throws if the name was never registered; an entry with no request handler is run as a
    // plain command.
    const AgentContext::CommandEntry& entry = commands.at(name);
    if (entry.request) return entry.request(message);
    entry.command(message);
    return nullptr;
  }
  std::string Status() {
    auto status = qv::CreateXmlNode("status");
    feature.Status(*status);
    return status->OuterXml();
  }

  testing_support::FeatureHost t;
  ConfigServerFeature feature;
  std::map<std::string, AgentContext::CommandEntry> commands;
};

// What the documents are made of comes from the home and from what the
// other features put on the board.
TEST_F(ConfigServerFeatureTest, TheDocumentsReadTheHomeAndTheBoard) {
  t.context->home.domain = "192.0.2.1";
  FeatureBoard& board = t.context->board;
  board.controller_id = [] { return std::string("uuid-7"); };
  board.commserver = [] {
    CommserverView view;
    view.mode = Client;
    view.address = "192.0.2.9";
    return view;
  };
  board.trunk_sip_host = [] { return std::string("sip.example.net"); };
  board.trunk_gateways = [] { return qv::CreateXmlNode("gateways"); };
  const DocumentSources sources = feature.document_sources();
  // Comparing addresses shows the sources refer to the home's device list itself.
  EXPECT_EQ(&sources.sipDevices, &t.context->home.devices);
  EXPECT_EQ(sources.proxyAddress, "192.0.2.1");
  EXPECT_EQ(sources.controllerId, "uuid-7");
  EXPECT_EQ(sources.commserver.mode, Client);
  EXPECT_EQ(sources.commserver.address, "192.0.2.9");
  ASSERT_TRUE(sources.trunkGateways);
  // trunkGateways is a callable, so the board's gateways are produced only when it is called.
  EXPECT_EQ(sources.trunkGateways()->OuterXml(), "<gateways/>");
  const AclSources acl = feature.acl_sources();
  EXPECT_EQ(acl.trunkSipHost, "sip.example.net");
  EXPECT_EQ(acl.commserver.address, "192.0.2.9");
}

TEST_F(ConfigServerFeatureTest, StrictSecurityIsSetReadSavedAndMakesFreeswitchReload) {
  EXPECT_EQ(Request("GET_STRICT")->OuterXml(),
            "<use_strict_security><value>false</value></use_strict_security>");
  Request("SET_STRICT", "maybe");  // not a boolean: nothing changes
  Request("SET_STRICT", "true");
  Request("SET_STRICT", "true");  // no change: nothing to reload
  // Only the change from false to true queued these two commands; "maybe" and the repeated "true"
  // queued nothing.
  EXPECT_EQ(t.link->queued_commands(), (Strings{"reload mod_sofia", "xml_flush_cache"}));
  EXPECT_TRUE(feature.document_sources().strictSecurity);

  const auto state = testing_support::SavedState(feature);
  EXPECT_EQ(state->OuterXml(),
            "<intercom_agent><use_strict_security>true</use_strict_security></intercom_agent>");
  // A fresh feature on the same context, restored from the saved node, reads the flag back as
  // true.
  ConfigServerFeature restored(*t.context);
  testing_support::RestoreState(restored, *state);
  EXPECT_TRUE(restored.document_sources().strictSecurity);
}

TEST_F(ConfigServerFeatureTest, StatusSaysWhatTheServerWaitsForAndABadPortStartsNothing) {
  t.context->board.waiting_for = [] { return std::string("an IPv4 address"); };
  EXPECT_EQ(Status(),
            "<status><configuration_server running=\"false\" waiting_for=\"an IPv4 address\"/></status>");
  // 70000 lies above the 65535 port range, so Start makes no HTTP server and never calls
  // warm_snapshots.
  t.host.GetConfigManager().Set("http_port", "70000");
  bool warmed = false;
  t.context->board.warm_snapshots = [&warmed] { warmed = true; };
  feature.Start();
  EXPECT_EQ(feature.http_server(), nullptr);
  EXPECT_FALSE(warmed);
}

}  // namespace
}  // namespace qv_videointercom
