// The agent's side of the configuration server: its gateway documents and
// the server's place in the agent's lifecycle.

#include <future>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "fsconfig/HttpServer.h"
#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "fsxml/Document.h"
#include "remote/CommserverManager.h"
#include "support/HttpServerTestSupport.h"

namespace {

using qv_videointercom::CommserverMode;
using qv_videointercom::ResidenceController;
using testing_support::TestHost;
using Strings = std::vector<std::string>;

// "user/gateway: name=value ..." per user of a directory document; "not
// found" for the not-found document.
Strings GatewaysOf(const qv::XmlNode::Ptr& document, std::string* domain) {
  const qv::XmlNode::Ptr section = document->GetChild("section");
  if (section->GetAttribute("name") == "result") return {"not found"};
  const qv::XmlNode::Ptr domainNode = section->GetChild("domain");
  *domain = domainNode->GetAttribute("name");
  Strings users;
  for (const auto& user : domainNode->GetChildren()) {
    std::string text = user->GetAttribute("id") + (user->HasAttribute("cidr") ? " cidr" : "");
    for (const auto& gateways : user->GetChildren()) {
      EXPECT_EQ(gateways->GetChildCount(), 1u);  // one "gateways" element per gateway
      const qv::XmlNode::Ptr gateway = gateways->GetChild("gateway");
      text += "/" + gateway->GetAttribute("name") + ":";
      for (const auto& param : gateway->GetChildren()) {
        text += " " + param->GetAttribute("name") + "=" + param->GetAttribute("value");
      }
    }
    users.push_back(text);
  }
  return users;
}

TEST(AgentGateways, OneGatewayPerResidenceControllerOnACommServer) {
  struct Case {
    const char* name;
    CommserverMode mode;
    bool strict;
    std::vector<std::pair<std::string, std::string>> controllers;
    std::string profile;
    Strings expected;
  };
  const Case cases[] = {
      {"server, two residences",
       qv_videointercom::Server,
       false,
       {{"Smith", "10.0.0.5"}, {"Jones", "10.0.0.6"}},
       "commserver",
       {"Smith/Smith: realm=10.0.0.5 caller-id-in-from=true register=false context=default "
        "proxy=10.0.0.5:5082",
        "Jones/Jones: realm=10.0.0.6 caller-id-in-from=true register=false context=default "
        "proxy=10.0.0.6:5082"}},
      {"server, strict security",
       qv_videointercom::Server,
       true,
       {{"Smith", "10.0.0.5"}},
       "commserver",
       {"Smith/Smith: realm=10.0.0.5 caller-id-in-from=true register=false context=default "
        "proxy=10.0.0.5:5083 "
        "register-transport=tls"}},
      {"server, no residence", qv_videointercom::Server, false, {}, "commserver", {}},
      {"client mode", qv_videointercom::Client, false, {{"Smith", "10.0.0.5"}}, "commserver", {"not found"}},
      {"exact profile name",
       qv_videointercom::Server,
       false,
       {{"Smith", "10.0.0.5"}},
       "CommServer",
       {"not found"}},
      {"external without a trunk", qv_videointercom::Server, false, {}, "external", {"not found"}},
      {"internal", qv_videointercom::Server, false, {}, "internal", {"not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    auto& agent = t.CreateAgent();
    if (c.strict) t.Command("SET_STRICT", {{"use_strict_security", "true"}});
    agent.commserver().SetMode(c.mode);
    for (const auto& [name, address] : c.controllers) {
      agent.commserver().GetControllers()->Add(
          std::make_shared<ResidenceController>(name, address, 0, "All"));
    }
    std::string domain = "<none>";
    const qv::XmlNode::Ptr document = agent.getGateways(c.profile);
    EXPECT_EQ(GatewaysOf(document, &domain), c.expected) << document->OuterXml();
    if (c.expected != Strings{"not found"}) {
      EXPECT_EQ(domain, agent.GetSipProxyIP());
    }
  }
}

// The server starts with the agent's late initialisation, answers from the
// agent's work queue, and is gone after OnDestroy.
TEST(AgentGateways, ServerFollowsTheAgentLifecycle) {
  http_test::LogRecorder log;
  TestHost t;
  t.host().GetConfigManager().Set("http_port", "0");
  auto& agent = t.CreateAgent();
  EXPECT_EQ(agent.http_server(), nullptr);
  t.LateInitialize();
  ASSERT_NE(agent.http_server(), nullptr);
  ASSERT_TRUE(agent.http_server()->running());
  const int port = agent.http_server()->port();

  agent.commserver().SetMode(qv_videointercom::Server);
  agent.commserver().GetControllers()->Add(
      std::make_shared<ResidenceController>("Smith", "10.0.0.5", 12, "All"));
  const fsemu::XmlCurlClient client("http://127.0.0.1:" + std::to_string(port) + "/");
  auto pending = std::async(std::launch::async, [&] {
    return client.Post(fsemu::xmlcurl::Gateways(fsemu::RequestContext(), "commserver"));
  });
  while (pending.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) t.Poll();
  const fsemu::HttpResponse response = pending.get();
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, fsxml::DocumentText(*agent.getGateways("commserver")));
  t.Poll();
  // FreeSWITCH called from the loop-back address, which never becomes the SIP domain.
  EXPECT_EQ(log.Count("IntercomAgent::SetSipProxyIP - Loop back ip address detected"), 1);

  t.Destroy();
  EXPECT_EQ(agent.http_server(), nullptr);
  http_test::RawConnection after(port);
  EXPECT_FALSE(after.connected());
}

}  // namespace
