// The configuration server's place in the agent's lifecycle.

#include <future>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "commserver/CommserverManager.h"
#include "fsconfig/HttpServer.h"
#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "fsxml/Document.h"
#include "support/AgentView.h"
#include "support/HttpServerTestSupport.h"

namespace {

using qv_videointercom::ResidenceController;
using testing_support::TestHost;

// The server starts with the agent's late initialisation, answers from the
// agent's work queue, and is gone after OnDestroy.
TEST(AgentGateways, ServerFollowsTheAgentLifecycle) {
  http_test::LogRecorder log;
  TestHost t;
  t.host().GetConfigManager().Set("http_port", "0");
  auto& agent = t.CreateAgent();
  EXPECT_EQ(ConfigServerOf(agent).http_server(), nullptr);
  t.LateInitialize();
  ASSERT_NE(ConfigServerOf(agent).http_server(), nullptr);
  ASSERT_TRUE(ConfigServerOf(agent).http_server()->running());
  const int port = ConfigServerOf(agent).http_server()->port();

  CommserverOf(agent).SetMode(qv_videointercom::Server);
  CommserverOf(agent).GetControllers()->Add(
      std::make_shared<ResidenceController>("Smith", "10.0.0.5", 12, "All"));
  const fsemu::XmlCurlClient client("http://127.0.0.1:" + std::to_string(port) + "/");
  auto pending = std::async(std::launch::async, [&] {
    return client.Post(fsemu::xmlcurl::Gateways(fsemu::RequestContext(), "commserver"));
  });
  while (pending.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) t.Poll();
  const fsemu::HttpResponse response = pending.get();
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, fsxml::DocumentText(*ConfigServerOf(agent).getGateways("commserver")));
  EXPECT_NE(response.body.find("<gateway name=\"Smith\">"), std::string::npos) << response.body;
  t.Poll();
  // FreeSWITCH called from the loop-back address, which never becomes the SIP domain.
  EXPECT_EQ(log.Count("IntercomAgent::SetSipProxyIP - Loop back ip address detected"), 1);

  t.Destroy();
  EXPECT_EQ(ConfigServerOf(agent).http_server(), nullptr);
  http_test::RawConnection after(port);
  EXPECT_FALSE(after.connected());
}

// The first directory lookup after a change is answered on the agent's
// queue and leaves a copy behind; those that follow are answered from the
// copy without the queue, until the directory changes again.
TEST(AgentGateways, DirectoryLookupsAreAnsweredFromACopyUntilTheDirectoryChanges) {
  TestHost t;
  t.host().GetConfigManager().Set("http_port", "0");
  t.AddIntercom(11, "1001");
  auto& agent = t.CreateAgent();
  t.LateInitialize();
  const fsemu::XmlCurlClient client(
      "http://127.0.0.1:" + std::to_string(ConfigServerOf(agent).http_server()->port()) + "/");
  const auto lookup = [&] {
    return std::async(std::launch::async, [&] {
      return client.Post(fsemu::xmlcurl::SipAuth(fsemu::RequestContext(),
                                                 fsemu::SipAuthRequest::For("1001", "192.168.1.20")));
    });
  };
  const auto served = [&](std::future<fsemu::HttpResponse>& pending) {
    while (pending.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) t.Poll();
    return pending.get();
  };

  auto first = lookup();
  const fsemu::HttpResponse fromQueue = served(first);
  ASSERT_EQ(fromQueue.status, 200) << fromQueue.error;
  ASSERT_NE(fromQueue.body.find("a1-hash"), std::string::npos) << fromQueue.body;

  auto second = lookup();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(second.get().body, fromQueue.body);

  ASSERT_TRUE(HomeOf(agent).devices.Remove(11));
  auto third = lookup();
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(served(third).body, fsxml::DocumentText(*fsxml::NotFoundDocument()));
  t.Destroy();
}

}  // namespace
