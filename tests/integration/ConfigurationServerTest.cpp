// intercomd serving FreeSWITCH's configuration lookups end to end.

#include <strings.h>

#include "IntercomdFixture.h"
#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "kestrin/XmlNode.h"

namespace {

using testing_support::IntercomdFixture;

constexpr const char* kDevices =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>"
    "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"Front Door\" sip_user=\"frontdoor\" "
    "sip_secret=\"s2\" door_station=\"true\"/>";

std::string Header(const fsemu::HttpResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

// Every lookup a starting switch and a first call make is answered with a
// well-formed FreeSWITCH document; the daemon stops the server on SIGTERM.
TEST_F(IntercomdFixture, AnswersTheLookupsOfAStartingSwitchAndACall) {
  Start(World(kDevices));
  const std::string url = "http://127.0.0.1:" + std::to_string(httpPort_) + "/";
  const fsemu::XmlCurlClient client(url);
  const fsemu::RequestContext context;
  fsemu::DialplanRequest call;
  call.from_user = "frontdoor";
  call.from_host = call.to_host = "192.168.1.20";
  call.to_user = "All";

  const std::pair<const char*, fsemu::XmlCurlForm> lookups[] = {
      {"sofia.conf", fsemu::xmlcurl::SofiaConf(context)},
      {"acl.conf", fsemu::xmlcurl::AclConf(context)},
      {"gateways internal", fsemu::xmlcurl::Gateways(context, "internal")},
      {"gateways commserver", fsemu::xmlcurl::Gateways(context, "commserver")},
      {"gateways external", fsemu::xmlcurl::Gateways(context, "external")},
      {"sip_auth", fsemu::xmlcurl::SipAuth(context, fsemu::SipAuthRequest::For("1001", "192.168.1.20"))},
      {"dialplan", fsemu::xmlcurl::Dialplan(context, call)},
      {"network-list", fsemu::xmlcurl::NetworkList(context, "192.168.1.20")},
  };
  for (const auto& [name, form] : lookups) {
    SCOPED_TRACE(name);
    const fsemu::HttpResponse response = client.Post(form);
    ASSERT_EQ(response.status, 200) << response.error << "\n" << Log();
    EXPECT_EQ(Header(response, "Content-Type"), "text/xml");
    const auto document = qv::CreateXmlDocument(response.body);
    ASSERT_TRUE(document && document->GetRoot()) << response.body;
    EXPECT_EQ(document->GetRoot()->GetName(), "document");
    EXPECT_EQ(document->GetRoot()->GetAttribute("type"), "freeswitch/xml");
    EXPECT_TRUE(document->GetRoot()->GetChild("section")) << response.body;
  }

  // The command-line client, as in the README.
  const auto cli =
      testing_support::Run({std::string(INTERCOM_BINARY_DIR) + "/tools/fsemu/fsemu", "xml-curl", "--url", url,
                            "--section", "configuration", "--key-value", "sofia.conf"});
  EXPECT_EQ(cli.status, 0) << cli.err;
  EXPECT_NE(cli.out.find("freeswitch/xml"), std::string::npos) << cli.out;

  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(Log().find("The Communication Agent HTTPD server has stopped"), std::string::npos);
  EXPECT_EQ(client.Post(fsemu::xmlcurl::SofiaConf(context)).status, 0);
}

}  // namespace
