/*
 * Tests the comm server feature through a FeatureHost. A fixture restores the feature from XML
 * state, reads back the state it saves, and runs one registered command's request handler. The
 * tests check that an older state holding two plain values is converted to a manager section. That
 * section answers GET_ACL_ADDRS and is saved unchanged through Prepare. They also check that an
 * empty state gives a disabled server, whose Stop runs a sysman command only once the mode is
 * Server.
 */
#include "commserver/CommserverFeature.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin/CmdMessage.h"
#include "support/FeatureHost.h"

namespace qv_videointercom {
namespace {

using Strings = std::vector<std::string>;

class CommserverFeatureTest : public ::testing::Test {
 protected:
  void Restore(const std::string& text) {
    // The parsed root is held in |state| as well as passed by reference to RestoreState.
    auto document = qv::CreateXmlDocument(text);
    state = document->GetRoot();
    testing_support::RestoreState(feature, *state);
  }
  std::string Saved() const { return testing_support::SavedState(feature)->OuterXml(); }
  qv::XmlNode::Ptr Request(const std::string& name) {
    // Commands are registered and taken out of the host on every call, then the named entry's
    // request handler runs; at throws if that name was never registered.
    feature.RegisterCommands();
    return t.TakeCommands().at(name).request(qv::CmdMessage(name));
  }

  testing_support::FeatureHost t;
  CommserverFeature feature{*t.context};
  qv::XmlNode::Ptr state;
};

// An older state kept the comm server as two plain values: they become the
// manager's, and until the manager is prepared the saved section stands.
TEST_F(CommserverFeatureTest, AnOlderStateIsConvertedAndKeptUntilPrepared) {
  Restore(
      "<intercom_agent><comsrv_enabled>true</comsrv_enabled><comsrv_ipaddr>10.1.2.3</comsrv_ipaddr>"
      "</intercom_agent>");
  const std::string converted = Saved();
  EXPECT_NE(converted.find("<mode>Client</mode>"), std::string::npos) << converted;
  EXPECT_NE(converted.find("10.1.2.3"), std::string::npos) << converted;
  // GET_ACL_ADDRS reads the gateway host through this board callback, so it is set before the
  // request.
  t.context->board.trunk_sip_host = [] { return std::string("sip.example.net"); };
  EXPECT_EQ(Request("GET_ACL_ADDRS")->OuterXml(),
            "<acls><comServer><useServer>true</useServer><ipAddress>10.1.2.3</ipAddress></comServer>"
            "<gateway><ipHostname>sip.example.net</ipHostname></gateway></acls>");
  ASSERT_TRUE(feature.Prepare());
  EXPECT_EQ(feature.Manager().GetMode(), Client);
  EXPECT_EQ(t.context->board.commserver().address, "10.1.2.3");
  // Prepare hands the address to the board but leaves the saved section exactly as the conversion
  // wrote it.
  EXPECT_EQ(Saved(), converted);
}

TEST_F(CommserverFeatureTest, NoSavedStateIsADisabledServerAndAServerStopsItsStunServer) {
  Restore("<intercom_agent/>");
  EXPECT_EQ(Saved(),
            "<intercom_agent><commserver><mode>Disabled</mode><controllers/><events/></commserver>"
            "</intercom_agent>");
  ASSERT_TRUE(feature.Prepare());
  auto status = qv::CreateXmlNode("status");
  feature.Status(*status);
  EXPECT_EQ(status->OuterXml(), "<status><commserver mode=\"Disabled\"/></status>");
  // This call drains what Prepare recorded, so the check after the first Stop sees only Stop's own
  // system calls.
  t.SystemCalls();
  feature.Stop();
  EXPECT_TRUE(t.SystemCalls().empty());
  // The stunserver disable runs only after the mode is switched to Server; the Disabled Stop above
  // ran nothing.
  feature.Manager().SetMode(Server);
  feature.Stop();
  EXPECT_EQ(t.SystemCalls(), Strings{"sysman disable stunserver"});
}

}  // namespace
}  // namespace qv_videointercom
