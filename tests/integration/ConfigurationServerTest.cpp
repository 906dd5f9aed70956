// intercomd serving FreeSWITCH's configuration lookups end to end.

#include <openssl/evp.h>
#include <strings.h>

#include <cstdio>
#include <map>

#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "kestrin/Text.h"
#include "kestrin/XmlNode.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

// Front Door is the door station, and its SIP user, frontdoor, is the caller in the dialplan
// lookups below.
constexpr const char* kDevices =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>"
    "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"Front Door\" sip_user=\"frontdoor\" "
    "sip_secret=\"s2\" door_station=\"true\"/>";

// Compares header names case-insensitively, as HTTP allows; returns an empty string when the
// header is absent.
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

  // Each of these lookups must come back as HTTP 200 with text/xml and a document root of type
  // freeswitch/xml that holds a section, including for the commserver and external gateway
  // profiles.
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

  // After the stop, a post gets status 0 instead of an HTTP code. This shows the HTTP server went
  // away with the daemon.
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(Log().find("The Communication Agent HTTPD server has stopped"), std::string::npos);
  EXPECT_EQ(client.Post(fsemu::xmlcurl::SofiaConf(context)).status, 0);
}

}  // namespace

namespace {

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return qv::crypto::toHex(digest, length);
}

// The data of the dialplan's bridge action; empty when there is none.
std::string BridgeData(const std::string& dialplan) {
  const auto document = qv::CreateXmlDocument(dialplan);
  if (!document || !document->GetRoot()) return {};
  const auto section = document->GetRoot()->GetChild("section");
  const auto context = section ? section->GetChild("context") : nullptr;
  if (!context) return {};
  for (const auto& action : context->GetChild("extension")->GetChild("condition")->GetChildren()) {
    if (action->GetAttribute("application") == "bridge") return action->GetAttribute("data");
  }
  return {};
}

// The variables of the bridge's "{...}" block as FreeSWITCH reads them: items
// split at every comma no backslash escapes, the escapes then dropped.
std::map<std::string, std::string> GlobalVariablesOf(const std::string& data) {
  std::map<std::string, std::string> variables;
  if (data.empty() || data[0] != '{') return variables;
  std::string item;
  const auto flush = [&] {
    const auto equals = item.find('=');
    if (equals != std::string::npos) variables[item.substr(0, equals)] = item.substr(equals + 1);
    item.clear();
  };
  for (std::size_t i = 1; i < data.size() && data[i] != '}'; ++i) {
    // A trailing backslash, with nothing after it, is kept as a literal character.
    if (data[i] == '\\' && i + 1 < data.size()) {
      item += data[++i];
    } else if (data[i] == ',') {
      flush();
    } else {
      item += data[i];
    }
  }
  // The last item has no comma after it, so it is flushed here.
  flush();
  return variables;
}

// A door station calls a ring-all and a hunt group whose panels answer 183:
// beside a stock FreeSWITCH ("stock") the bridge ignores their early media
// and the door station hears a ring tone; by default it leaves early media to a
// FreeSWITCH that knows "broadcast".
TEST_F(IntercomdFixture, DoorStationGroupCallsFollowTheEarlyMediaSetting) {
  // Studio gives the groups a second panel, so the separator between two contacts can be checked.
  const std::string devices = std::string(kDevices) +
                              "<device id=\"13\" type=\"7\" driver=\"intercom.qvi\" name=\"Studio\" "
                              "sip_user=\"1003\" sip_secret=\"s3\"/>";
  struct Case {
    const char* name;
    std::string settings;
    bool stock;
  };
  const Case cases[] = {
      {"default", "", false},
      {"broadcast", "<setting name=\"freeswitch_early_media\">broadcast</setting>", false},
      {"stock", "<setting name=\"freeswitch_early_media\">stock</setting>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without saved state. Otherwise the Upstairs group from the previous case
    // would survive and CREATE_GROUP would be refused.
    std::remove(Path("state.xml").c_str());
    Start(World(devices, c.settings));
    ASSERT_EQ(Ctl({"CREATE_GROUP", "name=Upstairs"}).status, 0);
    for (const char* member : {"deviceId=11", "deviceId=13"}) {
      ASSERT_EQ(Ctl({"ADD_DEVICE_TO_GROUP", "name=Upstairs", member}).status, 0);
    }
    ASSERT_EQ(Ctl({"SET_GROUP_RING_TYPE", "name=Upstairs", "ringType=HUNT"}).status, 0);

    const fsemu::XmlCurlClient client("http://127.0.0.1:" + std::to_string(httpPort_) + "/");
    for (const char* group : {"All", "Upstairs"}) {
      SCOPED_TRACE(group);
      fsemu::DialplanRequest call;
      call.from_user = "frontdoor";
      call.from_host = call.to_host = "192.168.1.20";
      call.to_user = group;
      const std::string dialplan = client.Post(fsemu::xmlcurl::Dialplan(fsemu::RequestContext(), call)).body;
      const std::string data = BridgeData(dialplan);
      const bool hunt = std::string(group) == "Upstairs";
      // Both panels are called, all at once or one after the other.
      const std::string kitchen = "${sofia_contact(1001@192.168.1.20)}";
      const std::string studio = "${sofia_contact(1003@192.168.1.20)}";
      // In FreeSWITCH bridge data, ',' rings targets at once and '|' tries them one after another.
      // So the character right after Kitchen's contact tells a ring-all from a hunt.
      const auto between = data.find(kitchen) + kitchen.size();
      ASSERT_NE(data.find(kitchen), std::string::npos) << dialplan;
      ASSERT_NE(data.find(studio), std::string::npos) << dialplan;
      EXPECT_EQ(data[between], hunt ? '|' : ',') << data;
      // Only the hunt group limits each leg, with leg_timeout=10, so that the next panel gets its
      // turn.
      EXPECT_EQ(data.find("leg_timeout=10") != std::string::npos, hunt) << data;
      EXPECT_NE(dialplan.find("data=\"sip_h_X-Early-Media=sendvideo\""), std::string::npos) << dialplan;
      EXPECT_NE(dialplan.find("data=\"ignore_early_media=broadcast\""), std::string::npos) << dialplan;

      const auto variables = GlobalVariablesOf(data);
      EXPECT_EQ(variables.count("sip_invite_full_from"), 1u) << data;
      // FreeSWITCH takes the ring tone from the door station's own channel.
      EXPECT_EQ(dialplan.find("data=\"ringback=%(2000,4000,440,480)\"") != std::string::npos, c.stock)
          << dialplan;
      // Only with stock early media do the bridge variables gain ignore_early_media=true, beside
      // sip_invite_full_from. In both other cases sip_invite_full_from is the only variable.
      if (c.stock) {
        EXPECT_EQ(variables.size(), 2u) << data;
        // Looking the value up only when the key is present keeps a missing key from throwing out
        // of at().
        EXPECT_EQ(variables.count("ignore_early_media") ? variables.at("ignore_early_media") : "", "true");
      } else {
        EXPECT_EQ(variables.size(), 1u) << data;
      }
    }
    EXPECT_EQ(Stop(), 0);
  }
}

// What a switch gets is the home's configuration, and a trace-level log of
// all of it holds no secret.
TEST_F(IntercomdFixture, HandsOutTheHomesConfigurationWithoutLoggingSecrets) {
  // Trace level logs the most, so the secret checks at the end cover everything the daemon can
  // write.
  Start(World(kDevices, "<setting name=\"log_level\">trace</setting>"));
  const fsemu::XmlCurlClient client("http://127.0.0.1:" + std::to_string(httpPort_) + "/");
  const fsemu::RequestContext context;

  const std::string sofia = client.Post(fsemu::xmlcurl::SofiaConf(context)).body;
  EXPECT_NE(sofia.find("<profile name=\"internal\">"), std::string::npos) << sofia;
  EXPECT_NE(sofia.find("<profile name=\"external\">"), std::string::npos) << sofia;

  const std::string acl = client.Post(fsemu::xmlcurl::AclConf(context)).body;
  for (const char* list : {"name=\"lan\"", "name=\"domains\"", "name=\"external\""}) {
    EXPECT_NE(acl.find(list), std::string::npos) << acl;
  }

  // The directory entry for 1001 must carry this hash of Kitchen's credentials, while the log must
  // not.
  const std::string hash = Md5Hex("1001:192.168.1.20:s1");
  const std::string user =
      client.Post(fsemu::xmlcurl::SipAuth(context, fsemu::SipAuthRequest::For("1001", "192.168.1.20"))).body;
  EXPECT_NE(user.find("<user id=\"1001\">"), std::string::npos) << user;
  EXPECT_NE(user.find(hash), std::string::npos) << user;
  const std::string stranger =
      client.Post(fsemu::xmlcurl::SipAuth(context, fsemu::SipAuthRequest::For("9999", "192.168.1.20"))).body;
  // An unknown SIP user gets a not found result rather than an error status.
  EXPECT_NE(stranger.find("status=\"not found\""), std::string::npos) << stranger;

  fsemu::DialplanRequest call;
  call.from_user = "frontdoor";
  call.from_host = call.to_host = "192.168.1.20";
  call.to_user = "All";
  const std::string dialplan = client.Post(fsemu::xmlcurl::Dialplan(context, call)).body;
  EXPECT_NE(dialplan.find("sip_h_X-QV-Call-Type=doorbell"), std::string::npos) << dialplan;
  EXPECT_NE(dialplan.find("${sofia_contact(1001@192.168.1.20)}"), std::string::npos) << dialplan;

  EXPECT_EQ(Stop(), 0);
  const std::string log = Log();
  EXPECT_NE(log.find("TRACE"), std::string::npos);
  // Neither device's hash appears in the log, even though trace logging was on for every lookup.
  EXPECT_EQ(log.find(hash), std::string::npos);
  EXPECT_EQ(log.find(Md5Hex("frontdoor:192.168.1.20:s2")), std::string::npos);
}

}  // namespace
