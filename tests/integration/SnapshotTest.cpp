// A door station's call through intercomd with its camera driver and the
// fake cloud: the dialplan carries a URL that serves the camera's JPEG, and
// a held cloud neither holds the call past the deadline nor the directory.

#include <curl/curl.h>
#include <functional>
#include <future>
#include <thread>

#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "support/FakeCloudSupport.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

class SnapshotE2E : public IntercomdFixture {
 protected:
  // arrange runs on the fake cloud before the daemon starts, so settings like a delay already
  // apply to the uploader's first requests. The camera's image points at the same JPEG that jpeg_
  // holds, so downloads can be compared byte for byte. Devices 21 and 22 share parent 20, which
  // links the door station to its camera.
  void Launch(int deadlineMs, const std::function<void(fakecloud::FakeCloud&)>& arrange = {}) {
    cloud_ = testing_support::StartFakeCloud();
    if (arrange) arrange(*cloud_);
    jpeg_ = testing_support::ReadFile(std::string(INTERCOM_SOURCE_DIR) + "/config/front-door.jpg");
    // A fatal assertion in a void helper returns only from Launch, and the calling test keeps
    // running.
    ASSERT_FALSE(jpeg_.empty());
    const int cameraPort = testing_support::FreePort();
    const auto& pki = testing_support::SharedPki().pki();
    const std::string settings = Setting("cloud_locator_url", cloud_->LocatorUrl()) +
                                 Setting("client_cert_file", pki.clientPem) + Setting("ca_file", pki.caCert) +
                                 Setting("snapshot_dir", Path("snapshots")) +
                                 Setting("snapshot_deadline_ms", std::to_string(deadlineMs));
    const std::string devices =
        "<device id=\"20\" type=\"6\" name=\"Front Door\"/>"
        "<device id=\"21\" type=\"7\" parent=\"20\" driver=\"intercom.qvi\" name=\"Front Door Intercom\" "
        "sip_user=\"frontdoor\" sip_secret=\"s21\" door_station=\"true\"/>"
        "<device id=\"22\" type=\"7\" parent=\"20\" driver=\"camera.qvi\" name=\"Front Door Camera\" "
        "address=\"127.0.0.1\" http_port=\"" +
        std::to_string(cameraPort) +
        "\" authentication_required=\"True\" username=\"cam\" password=\"pw\" image=\"" +
        std::string(INTERCOM_SOURCE_DIR) +
        "/config/front-door.jpg\"/>"
        "<device id=\"23\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"kitchen\" "
        "sip_secret=\"s23\"/>";
    Start(World(devices, settings));
    // The uploader is switched on after the start; the last test relies on this causing the token
    // request.
    ASSERT_EQ(Ctl({"SET_SNAPSHOT_UPLOADER_ENABLED", "snapshot_uploader_enabled=true"}).status, 0);
    client_ =
        std::make_unique<fsemu::XmlCurlClient>("http://127.0.0.1:" + std::to_string(httpPort_) + "/", 20000);
  }

  // The value goes into the XML unescaped, so callers pass only paths and URLs without XML special
  // characters.
  static std::string Setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\">" + value + "</setting>";
  }

  // A dialplan request from the door station to the kitchen panel; the answer is where the
  // snapshot URL is looked for.
  fsemu::HttpResponse DoorCall() const {
    fsemu::DialplanRequest call;
    call.from_user = "frontdoor";
    call.from_host = "192.168.1.20";
    call.to_user = "kitchen";
    call.to_host = "192.168.1.20";
    return client_->Post(fsemu::xmlcurl::Dialplan(fsemu::RequestContext(), call));
  }

  std::unique_ptr<fakecloud::FakeCloud> cloud_;
  std::unique_ptr<fsemu::XmlCurlClient> client_;
  std::string jpeg_;
};

TEST_F(SnapshotE2E, TheDialplanCarriesAUrlThatDownloadsTheCameraJpeg) {
  Launch(10000);
  const fsemu::HttpResponse response = DoorCall();
  ASSERT_EQ(response.status, 200) << response.error;
  const std::string url = testing_support::SnapshotUrl(response.body);
  ASSERT_FALSE(url.empty()) << response.body << Log();
  EXPECT_EQ(testing_support::FetchFromCloud(url), jpeg_);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(SnapshotE2E, ASlowCloudLeavesTheUrlOutAndTheDirectoryAnswering) {
  // A 500 ms deadline, and the cloud holds every request. The call runs asynchronously, and
  // WaitForHeld makes sure a cloud request is stuck before the directory lookup, so the lookup is
  // tested while snapshot work is blocked.
  Launch(500);
  cloud_->Hold();
  auto call = std::async(std::launch::async, [this] { return DoorCall(); });
  ASSERT_TRUE(cloud_->WaitForHeld(1, std::chrono::seconds(20))) << Log();
  const fsemu::HttpResponse user = client_->Post(fsemu::xmlcurl::SipAuth(
      fsemu::RequestContext(), fsemu::SipAuthRequest::For("kitchen", "192.168.1.20")));
  EXPECT_EQ(user.status, 200) << user.error;
  EXPECT_NE(user.body.find("kitchen"), std::string::npos) << user.body;
  const fsemu::HttpResponse dialplan = call.get();
  ASSERT_EQ(dialplan.status, 200) << dialplan.error;
  EXPECT_NE(dialplan.body.find("<extension"), std::string::npos) << dialplan.body;
  EXPECT_EQ(testing_support::SnapshotUrl(dialplan.body), "");
  // Releasing the held requests before Stop lets them finish, so shutdown does not wait on the
  // cloud.
  cloud_->Release();
  EXPECT_EQ(Stop(), 0);
}

TEST_F(SnapshotE2E, AStorageAnswerNestedDeepLeavesTheUrlOutAndTheProcessRunning) {
  Launch(10000);
  // Only the storage answer is replaced with deeply nested arrays; the test expects the call to go
  // on without a URL and the failure to be logged.
  cloud_->SetBody("storage", fakecloud::FakeCloud::Body::kDeepArrays);
  const fsemu::HttpResponse response = DoorCall();
  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_NE(response.body.find("<extension"), std::string::npos) << response.body;
  EXPECT_EQ(testing_support::SnapshotUrl(response.body), "");
  EXPECT_NE(Log().find("GetStorageUploadURL Unable to get upload URL. Error code: -3"), std::string::npos)
      << Log();
  EXPECT_EQ(Stop(), 0);
}

// Switched on, the uploader fetches its token and service locations at
// once: the first door call on a cloud of 300 ms a request makes only its
// four own requests and has its URL within the 2 s deadline.
TEST_F(SnapshotE2E, TheFirstCallGetsItsUrlWithinTheDeadlineOnASlowCloud) {
  // Each cloud request takes 300 ms. The four requests of the call take 4 × 300 = 1200 ms, which
  // is inside the 2000 ms deadline only if the token and locations were fetched before the call.
  Launch(2000, [](fakecloud::FakeCloud& cloud) { cloud.SetDelay(std::chrono::milliseconds(300)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cloud_->Count("/accounts/current") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(cloud_->Count("/accounts/current"), 1) << Log();
  // Clearing after the single /accounts/current request leaves only the call's own requests in the
  // list, which are then compared in order.
  cloud_->ClearRequests();
  const fsemu::HttpResponse response = DoorCall();
  ASSERT_EQ(response.status, 200) << response.error;
  EXPECT_FALSE(testing_support::SnapshotUrl(response.body).empty()) << response.body << Log();
  std::vector<std::string> paths;
  for (const auto& request : cloud_->Requests()) paths.push_back(request.method + " " + request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"POST /storage/v1/records", "PUT /upload/attachment-1",
                                             "GET /storage/v1/resources/attachment",
                                             "GET /storage/v1/resources/attachment/attachment-1/download"}));
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
