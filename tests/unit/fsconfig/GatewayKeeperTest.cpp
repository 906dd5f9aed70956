#include "fsconfig/gateway_keeper.h"

#include <gtest/gtest.h>

#include "fsxml/Directory.h"
#include "support/Home.h"

namespace fsconfig_test {
namespace {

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

TEST(gateway_keeper, OneGatewayPerResidenceControllerOnACommServer) {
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
       Server,
       false,
       {{"Smith", "10.0.0.5"}, {"Jones", "10.0.0.6"}},
       "commserver",
       {"Smith/Smith: realm=10.0.0.5 caller-id-in-from=true register=false context=default "
        "proxy=10.0.0.5:5082",
        "Jones/Jones: realm=10.0.0.6 caller-id-in-from=true register=false context=default "
        "proxy=10.0.0.6:5082"}},
      {"server, strict security",
       Server,
       true,
       {{"Smith", "10.0.0.5"}},
       "commserver",
       {"Smith/Smith: realm=10.0.0.5 caller-id-in-from=true register=false context=default "
        "proxy=10.0.0.5:5083 "
        "register-transport=tls"}},
      {"server, no residence", Server, false, {}, "commserver", {}},
      {"client mode", Client, false, {{"Smith", "10.0.0.5"}}, "commserver", {"not found"}},
      {"disabled", Disabled, false, {{"Smith", "10.0.0.5"}}, "commserver", {"not found"}},
      {"exact profile name", Server, false, {{"Smith", "10.0.0.5"}}, "CommServer", {"not found"}},
      {"external without a trunk", Server, false, {}, "external", {"not found"}},
      {"internal", Server, false, {}, "internal", {"not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.strict = c.strict;
    home.commserver.mode = c.mode;
    for (const auto& [name, address] : c.controllers) {
      home.commserver.controllers.emplace_back(name, address, 0, "All");
    }
    std::string domain = "<none>";
    const qv::XmlNode::Ptr document = gateway_keeper(home.Sources()).grab_all(c.profile);
    EXPECT_EQ(GatewaysOf(document, &domain), c.expected) << document->OuterXml();
    if (c.expected != Strings{"not found"}) {
      EXPECT_EQ(domain, home.proxy);
    }
  }
}

// The "external" profile carries whatever the trunk offers at the time of
// the request, and nothing while it offers nothing.
TEST(gateway_keeper, ExternalProfileAnswersWithTheTrunksDocument) {
  fsxml::Directory trunk("192.168.1.20");
  trunk.AddUser("if-trunk")->AddGateway("if-trunk")->SetText("realm", "sip.example.com");
  const qv::XmlNode::Ptr trunkDocument = trunk.ToXml();

  Home home;
  home.commserver.mode = Server;
  DocumentSources sources = home.Sources();
  int asked = 0;
  qv::XmlNode::Ptr offered;
  sources.trunkGateways = [&] {
    ++asked;
    return offered;
  };
  const gateway_keeper keeper(sources);
  std::string domain;
  EXPECT_EQ(GatewaysOf(keeper.grab_all("external"), &domain), Strings{"not found"});
  offered = trunkDocument;
  EXPECT_EQ(keeper.grab_all("external"), trunkDocument);
  EXPECT_EQ(keeper.grab_all("commserver")->GetChild("section")->GetChild("domain")->GetChildCount(), 0u);
  EXPECT_EQ(GatewaysOf(keeper.grab_all("internal"), &domain), Strings{"not found"});
  EXPECT_EQ(asked, 2);  // only for "external"
}

}  // namespace
}  // namespace fsconfig_test
