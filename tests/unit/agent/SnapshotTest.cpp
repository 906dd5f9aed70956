// A door station's call through the agent's configuration server with a
// real camera (HTTP) and the fake cloud (HTTPS): the dialplan carries the
// snapshot URL, a slow cloud never holds the call past the deadline (on the
// host's manual clock) nor the other requests, and a disabled uploader looks
// up no camera.

#include <future>
#include <set>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "TestHost.h"
#include "cloud/SnapshotCommands.h"
#include "fakecloud/FakeCamera.h"
#include "fsconfig/HttpServer.h"
#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "support/AgentView.h"
#include "support/FakeCloudSupport.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TestHost;

const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(2000, 'd') + "\xff\xd9";

class DoorSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = testing_support::StartFakeCloud();
    std::string error;
    ASSERT_TRUE(camera_.Start(kJpeg, error)) << error;
  }
  void TearDown() override {
    if (cloud_) cloud_->Release();
  }

  void Start(bool enabled, int deadlineMs) {
    qv::ConfigManager& config = t_.host().GetConfigManager();
    config.Set("http_port", "0");
    config.Set("cloud_locator_url", cloud_->LocatorUrl());
    config.Set("client_cert_file", testing_support::SharedPki().pki().clientPem);
    config.Set("ca_file", testing_support::SharedPki().pki().caCert);
    config.Set("snapshot_dir", dir_.path());
    config.Set("snapshot_deadline_ms", std::to_string(deadlineMs));
    t_.AddDevice(R"(<device id="20" type="6" name="Front Door"/>)");
    t_.AddDevice(R"(<device id="21" type="7" parent="20" driver="intercom.qvi" name="Front Door Intercom"
                   sip_user="frontdoor" sip_secret="s" door_station="true"/>)");
    t_.AddDevice(R"(<device id="22" type="7" parent="20" driver="camera.qvi" name="Front Door Camera"
                   address="127.0.0.1" http_port=")" +
                 std::to_string(camera_.Port()) +
                 R"(" authentication_required="False" username="" password=""/>)");
    t_.AddIntercom(23, "kitchen");
    t_.CreateAgent(std::string("<intercom_agent><snapshot_uploader_enabled>") + (enabled ? "true" : "false") +
                   "</snapshot_uploader_enabled></intercom_agent>");
    t_.LateInitialize();
    ASSERT_NE(ConfigServerOf(t_.agent()).http_server(), nullptr);
    client_ = std::make_unique<fsemu::XmlCurlClient>(
        "http://127.0.0.1:" + std::to_string(ConfigServerOf(t_.agent()).http_server()->port()) + "/");
    door_aor_ = HomeOf(t_.agent()).devices.FindById(21)->Key();
  }

  std::future<fsemu::HttpResponse> Ask(fsemu::XmlCurlForm form) {
    return std::async(std::launch::async, [this, form = std::move(form)] { return client_->Post(form); });
  }
  std::future<fsemu::HttpResponse> DoorCall() {
    fsemu::DialplanRequest call;
    const auto at = door_aor_.find('@');
    call.from_user = door_aor_.substr(0, at);
    call.from_host = door_aor_.substr(at + 1);
    call.to_user = "kitchen";
    call.to_host = call.from_host;
    return Ask(fsemu::xmlcurl::Dialplan(fsemu::RequestContext(), call));
  }
  // Serves the agent's queue until |pending| is answered (bounded).
  fsemu::HttpResponse Await(std::future<fsemu::HttpResponse>& pending) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pending.wait_for(2ms) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      t_.Poll();
    }
    return pending.get();
  }

  TestHost t_;
  testing_support::TempDir dir_{"door-snapshots"};
  std::unique_ptr<fakecloud::FakeCloud> cloud_;
  fakecloud::FakeCamera camera_;
  std::unique_ptr<fsemu::XmlCurlClient> client_;
  std::string door_aor_;
};

TEST_F(DoorSnapshot, TheDialplanCarriesAUrlThatServesTheCameraImage) {
  Start(true, 10000);
  auto pending = DoorCall();
  const fsemu::HttpResponse response = Await(pending);
  ASSERT_EQ(response.status, 200) << response.error;
  const std::string url = testing_support::SnapshotUrl(response.body);
  ASSERT_FALSE(url.empty()) << response.body;
  EXPECT_EQ(testing_support::FetchFromCloud(url), kJpeg);
  EXPECT_EQ(camera_.Paths(), std::vector<std::string>{"/snapshot.jpg"});
}

// The uploader is made and warmed when the configuration server starts:
// the first door call makes only its own requests. Switched off, it is let
// go; switched on again, it warms again.
TEST_F(DoorSnapshot, TheUploaderIsWarmBeforeTheFirstCall) {
  Start(true, 10000);
  const auto warmed = [&](int times) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (cloud_->Count("/accounts/current") < times && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return cloud_->Count("/accounts/current") == times;
  };
  ASSERT_TRUE(warmed(1));
  EXPECT_EQ(cloud_->Count("/services/ACCOUNT"), 1);
  // The trunk takes its own token, then locates its SIP server, on its own
  // time: that is not the call's, so it is let finish first.
  const auto trunkLocated = [&] {
    for (const auto& request : cloud_->Requests()) {
      if (request.path.rfind("/locator/v1/services/SIP", 0) == 0) return true;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!trunkLocated() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(trunkLocated());
  cloud_->ClearRequests();
  auto pending = DoorCall();
  const fsemu::HttpResponse response = Await(pending);
  ASSERT_FALSE(testing_support::SnapshotUrl(response.body).empty()) << response.body;
  std::vector<std::string> paths;
  // The trunk locates its SIP server on its own time; that is not the call's.
  for (const auto& request : cloud_->Requests()) {
    if (request.path.rfind("/locator/v1/services/SIP", 0) == 0) continue;
    paths.push_back(request.method + " " + request.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /storage/v1/records", "PUT /upload/attachment-1",
                                             "GET /storage/v1/resources/attachment",
                                             "GET /storage/v1/resources/attachment/attachment-1/download"}));

  ASSERT_TRUE(t_.Command("SET_SNAPSHOT_UPLOADER_ENABLED", {{"snapshot_uploader_enabled", "false"}}));
  ASSERT_TRUE(t_.Command("SET_SNAPSHOT_UPLOADER_ENABLED", {{"snapshot_uploader_enabled", "true"}}));
  EXPECT_TRUE(warmed(1));  // counted since the requests were cleared
}

TEST_F(DoorSnapshot, ASlowCloudHoldsNeitherTheCallNorOtherRequests) {
  Start(true, 300);
  cloud_->Hold();
  auto call = DoorCall();
  ASSERT_TRUE(cloud_->WaitForHeld(1, 10s));
  // While the cloud holds the upload, FreeSWITCH's other requests are answered.
  auto user = Ask(fsemu::xmlcurl::SipAuth(
      fsemu::RequestContext(),
      fsemu::SipAuthRequest::For("kitchen", door_aor_.substr(door_aor_.find('@') + 1))));
  const fsemu::HttpResponse directory = Await(user);
  EXPECT_EQ(directory.status, 200) << directory.error;
  EXPECT_NE(directory.body.find("kitchen"), std::string::npos) << directory.body;
  // The call is routed at the deadline on the host clock, without a URL.
  t_.Advance(299ms);
  EXPECT_NE(call.wait_for(50ms), std::future_status::ready);
  t_.Advance(1ms);
  const fsemu::HttpResponse dialplan = Await(call);
  ASSERT_EQ(dialplan.status, 200) << dialplan.error;
  EXPECT_NE(dialplan.body.find("<extension"), std::string::npos) << dialplan.body;
  EXPECT_EQ(testing_support::SnapshotUrl(dialplan.body), "");
  cloud_->Release();
}

TEST_F(DoorSnapshot, DisabledLooksUpNoCameraAndOtherCallersHaveNone) {
  Start(false, 10000);
  auto pending = DoorCall();
  const fsemu::HttpResponse response = Await(pending);
  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(testing_support::SnapshotUrl(response.body), "");
  EXPECT_TRUE(camera_.Paths().empty());
  // The cloud trunk may ask for its own token; nothing is stored.
  EXPECT_EQ(cloud_->Count("/services/ACCOUNT"), 0);
  EXPECT_EQ(cloud_->Count("/v1/records"), 0);
}

TEST_F(DoorSnapshot, TenDoorCallsAtOnceEachGetTheirOwnUrl) {
  Start(true, 15000);
  std::vector<std::future<fsemu::HttpResponse>> calls;
  for (int i = 0; i < 10; ++i) calls.push_back(DoorCall());
  std::set<std::string> urls;
  for (auto& call : calls) {
    const fsemu::HttpResponse response = Await(call);
    ASSERT_EQ(response.status, 200) << response.error;
    urls.insert(testing_support::SnapshotUrl(response.body));
  }
  EXPECT_EQ(urls.size(), 10u);
  EXPECT_EQ(urls.count(""), 0u);
  EXPECT_EQ(camera_.Paths().size(), 10u);
}

// The camera of a door station is its sibling under a site device; its
// credentials and snapshot path come from the camera driver.
TEST(CameraOfADoorStation, IsTheCameraBesideItWithItsCredentials) {
  TestHost t;
  t.AddDevice(R"(<device id="20" type="6" name="Front Door"/>)");
  t.AddDevice(R"(<device id="21" type="7" parent="20" driver="intercom.qvi" name="Door" sip_user="door"
                 sip_secret="s" door_station="true"/>)");
  t.AddDevice(R"(<device id="22" type="7" parent="20" driver="camera.qvi" name="Cam" address="10.0.0.7"
                 http_port="0" authentication_required="True" username="cam" password="pw"
                 snapshot_query="cgi-bin/snap.cgi?res=hd"/>)");
  t.AddDevice(
      R"(<device id="30" type="7" driver="intercom.qvi" name="Lone" sip_user="lone" sip_secret="s"/>)");
  t.AddDevice(R"(<device id="40" type="6" name="Gate"/>)");
  t.AddDevice(R"(<device id="41" type="7" parent="40" driver="intercom.qvi" name="Gate" sip_user="gate"
                 sip_secret="s"/>)");
  t.AddDevice(R"(<device id="42" type="7" parent="40" driver="camera.qvi" name="Gate Cam" address="10.0.0.8"
                 http_port="0" authentication_required="False" username="x" password="y"/>)");
  auto& agent = t.CreateAgent();
  bool enabled = true;
  qv_videointercom::SnapshotCommands snapshots(agent, HomeOf(agent).devices, enabled);

  const auto door = snapshots.generateCameraImageUri(21);
  EXPECT_EQ(door.proxyId, 22u);
  EXPECT_EQ(door.imageUri, "http://10.0.0.7:0/cgi-bin/snap.cgi?res=hd");
  EXPECT_TRUE(door.authenticationRequired);
  EXPECT_EQ(door.username, "cam");
  EXPECT_EQ(door.password, "pw");

  const auto gate = snapshots.generateCameraImageUri(41);
  EXPECT_EQ(gate.proxyId, 42u);
  EXPECT_EQ(gate.imageUri, "http://10.0.0.8:0/snapshot.jpg");
  EXPECT_FALSE(gate.authenticationRequired);
  EXPECT_EQ(gate.username, "");

  for (qv::ID::Device none : {30u, 20u, 999u})
    EXPECT_EQ(snapshots.generateCameraImageUri(none).proxyId, 0u) << none;
}

}  // namespace
