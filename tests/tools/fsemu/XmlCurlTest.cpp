#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <sstream>
#include <string>

#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "support/EslTestSupport.h"

namespace {

using fsemu::XmlCurlForm;

struct Sample {
  std::string raw_body;
  XmlCurlForm form;  // the captured fields, in order
};

Sample LoadSample(const std::string& name) {
  Json::Value root;
  std::istringstream(esltest::ReadData("xml_curl/" + name)) >> root;
  Sample sample;
  sample.raw_body = root["raw_body"].asString();
  for (const auto& field : root["form"]) sample.form.Add(field[0].asString(), field[1].asString());
  return sample;
}

fsemu::EventStamp StampOf(const XmlCurlForm& form, const std::string& prefix = "") {
  fsemu::EventStamp stamp;
  stamp.date_local = *form.Get(prefix + "Event-Date-Local");
  stamp.date_gmt = *form.Get(prefix + "Event-Date-GMT");
  stamp.timestamp = *form.Get(prefix + "Event-Date-Timestamp");
  stamp.sequence = *form.Get(prefix + "Event-Sequence");
  return stamp;
}

// Every builder, given what the capture's switch knew, posts the captured
// body byte for byte: the same fields, in the same order, encoded alike.
TEST(XmlCurlForm, BuildersReproduceTheCapturedBodies) {
  struct Case {
    const char* sample;
    std::function<XmlCurlForm(const fsemu::RequestContext&, const XmlCurlForm& captured)> build;
  };
  const Case cases[] = {
      {"configuration-sofia.conf-boot.json",
       [](const auto& context, const auto&) { return fsemu::xmlcurl::SofiaConf(context); }},
      {"configuration-sofia.conf-profile.json",
       [](const auto& context, const auto&) { return fsemu::xmlcurl::SofiaConf(context, "external"); }},
      {"configuration-acl.conf.json",
       [](const auto& context, const auto&) { return fsemu::xmlcurl::AclConf(context); }},
      {"directory-gateways.json",
       [](const auto& context, const auto&) { return fsemu::xmlcurl::Gateways(context, "internal"); }},
      {"directory-network-list.json",
       [](const auto& context, const auto&) { return fsemu::xmlcurl::NetworkList(context, "127.0.0.1"); }},
      {"directory-user_call.json",
       [](const auto& context, const auto&) {
         return fsemu::xmlcurl::UserCall(context, "1002", "127.0.0.1");
       }},
      {"directory-sip_auth-register.json",
       [](const auto& context, const auto&) {
         auto request = fsemu::SipAuthRequest::For("1002", "127.0.0.1");
         request.user_agent = "sipp-1002";
         request.call_id = "1-22604@127.0.0.1";
         return fsemu::xmlcurl::SipAuth(context, request);
       }},
      {"dialplan-call.json",
       [](const auto& context, const XmlCurlForm& captured) {
         fsemu::DialplanRequest request;
         request.from_user = "1001";
         request.from_host = "127.0.0.1";
         request.to_user = "1002";
         request.to_host = "127.0.0.1";
         request.user_agent = "sipp-1001";
         request.uuid = "d1be54ba-5f60-43d9-8feb-6822ed30e709";
         request.call_id = "1-22611@127.0.0.1";
         request.created_time = "1797084975696615";
         request.invite_stamp = StampOf(captured, "variable_");
         return fsemu::xmlcurl::Dialplan(context, request);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const Sample sample = LoadSample(c.sample);
    fsemu::RequestContext context;  // the default identity is the captured switch
    if (sample.form.Get("Event-Date-Local")) context.stamp = StampOf(sample.form);
    const XmlCurlForm form = c.build(context, sample.form);
    EXPECT_EQ(form.Fields(), sample.form.Fields());
    EXPECT_EQ(form.Encode(), sample.raw_body);
  }
}

TEST(XmlCurlForm, SetReplacesInPlaceOrAppends) {
  XmlCurlForm form = fsemu::xmlcurl::UserCall(fsemu::RequestContext(), "1001", "example.com");
  const size_t size = form.Fields().size();
  form.Set("user", "2002");
  form.Set("variable_sip_user_agent", "Door Station/1.0");
  ASSERT_EQ(form.Fields().size(), size + 1);
  EXPECT_EQ(form.Fields()[size - 2], (XmlCurlForm::Field{"user", "2002"}));
  EXPECT_EQ(form.Fields().back(), (XmlCurlForm::Field{"variable_sip_user_agent", "Door Station/1.0"}));
  EXPECT_NE(form.Encode().find("&user=2002&domain=example.com&variable_sip_user_agent=Door%20Station/1.0"),
            std::string::npos);
  EXPECT_EQ(form.Get("nothing"), nullptr);
}

TEST(XmlCurlForm, NowStampsAdvance) {
  const fsemu::EventStamp first = fsemu::EventStamp::Now();
  const fsemu::EventStamp second = fsemu::EventStamp::Now();
  EXPECT_NE(first.sequence, second.sequence);
  EXPECT_EQ(first.date_local.size(), 19u);
  EXPECT_EQ(first.date_gmt.substr(first.date_gmt.size() - 4), " GMT");
  EXPECT_EQ(first.timestamp.size(), 16u);
  EXPECT_NE(fsemu::NewUuid(), fsemu::NewUuid());
}

// The bytes on the wire, headers included, are those of the capture: no
// Expect header even for the 6 KB dialplan body.
TEST(XmlCurlClient, PutsTheSwitchBytesOnTheWire) {
  esltest::CaptureHttpServer server;
  const fsemu::XmlCurlClient client("http://127.0.0.1:" + std::to_string(server.Port()) + "/");
  const char* samples[] = {"configuration-acl.conf.json", "dialplan-call.json"};
  for (const char* name : samples) {
    const Sample sample = LoadSample(name);
    const fsemu::HttpResponse response = client.Post(sample.form);
    EXPECT_EQ(response.status, 200) << response.error;
    EXPECT_EQ(response.body, "<document type=\"freeswitch/xml\"></document>");
    EXPECT_NE(std::find(response.headers.begin(), response.headers.end(),
                        std::make_pair(std::string("Content-Type"), std::string("text/xml"))),
              response.headers.end());
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string body = LoadSample(samples[i]).raw_body;
    EXPECT_EQ(requests[i], "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                               "\r\nUser-Agent: freeswitch-xml/1.0\r\nAccept: */*\r\nContent-Length: " +
                               std::to_string(body.size()) +
                               "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + body);
  }
  EXPECT_EQ(server.Connections(), 2) << "a new connection per request, though the server would keep one open";
}

TEST(XmlCurlClient, ReportsOtherStatusesAndFailures) {
  esltest::CaptureHttpServer server("404 Not Found", "missing");
  const auto response =
      fsemu::XmlCurlClient("http://127.0.0.1:" + std::to_string(server.Port()) + "/").PostBody("a=b");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "missing");

  int port = 0;
  {
    esltest::TestListener closed;
    port = closed.Port();
  }
  const auto refused = fsemu::XmlCurlClient("http://127.0.0.1:" + std::to_string(port) + "/").PostBody("a=b");
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.error.empty());

  esltest::TestListener silent;
  const auto timed_out =
      fsemu::XmlCurlClient("http://127.0.0.1:" + std::to_string(silent.Port()) + "/", 100).PostBody("a=b");
  EXPECT_EQ(timed_out.status, 0);
  EXPECT_FALSE(timed_out.error.empty());
}

}  // namespace
