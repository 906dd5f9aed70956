// The snapshot uploader against the fake cloud over real HTTPS and a camera
// over real HTTP: the whole way to a download URL that serves the same
// bytes, the camera download's limits, the token back-off, the located
// proxy, the attachment search and the upload time-out.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "cloud/SnapshotDownload.h"
#include "cloud/WebUploaderService.h"
#include "fakecloud/FakeCamera.h"
#include "kestrin/JobPool.h"
#include "kestrin/System.h"
#include "support/FakeCloudSupport.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

namespace {

using fakecloud::FakeCamera;
using qv_videointercom::CameraData;
using qv_videointercom::DownloadSnapshot;
using qv_videointercom::SnapshotLimits;
using qv_videointercom::WebUploaderService;
using qv_videointercom::WebUploaderSettings;
using testing_support::LogLines;
using testing_support::TempDir;
using namespace std::chrono_literals;

// The image the fake camera serves: 4 + 3000 + 2 = 3006 bytes. That is over the 1000-byte limit in
// the "too large" case below.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(3000, 'j') + "\xff\xd9";

// Lists file names only, so tests can check that no snapshot was left behind in the directory.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

class WebUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetManual(true);
    cloud_ = testing_support::StartFakeCloud();
    std::string error;
    ASSERT_TRUE(camera_.Start(kJpeg, error)) << error;
  }

  WebUploaderSettings Settings() {
    WebUploaderSettings settings;
    settings.cloud = testing_support::CloudConfigFor(*cloud_);
    settings.buildNumber = "1.2.3";
    settings.snapshotDir = dir_.path();
    settings.clock = &clock_;
    // With warm-up off, Send makes every cloud request itself, so the request counts in each test
    // follow from Send alone.
    settings.warmUp = false;
    settings.pool = &pool_;
    return settings;
  }
  // Built on first use, so a test can change the cloud first, or reset service_ to get a fresh
  // service with no cached token.
  WebUploaderService& Service() {
    if (!service_) service_ = std::make_unique<WebUploaderService>(Settings());
    return *service_;
  }
  CameraData Camera(const std::string& path = "/snapshot.jpg") const {
    CameraData camera;
    camera.proxyId = 22;
    camera.imageUri = camera_.BaseUrl() + path;
    return camera;
  }

  // Timers on the manual clock: a thread each, asleep until the clock gets
  // there or the timer is cancelled.
  WebUploaderSettings::Schedule Timers() {
    // Each scheduled piece of work gets its own thread sleeping on the manual clock. The returned
    // function cancels it by setting the flag and waking the clock.
    return [this](qv::Clock::Duration after, std::function<void()> work) {
      auto cancelled = std::make_shared<std::atomic<bool>>(false);
      std::lock_guard<std::mutex> lock(timers_mutex_);
      timers_.emplace_back([this, after, work = std::move(work), cancelled] {
        // The work runs only if the sleep ran its full length and no cancel came in between.
        if (clock_.SleepFor(after, *cancelled) && !*cancelled) work();
      });
      return std::function<void()>([this, cancelled] {
        *cancelled = true;
        clock_.Wake();
      });
    };
  }
  // The service is destroyed first so its cancels wake the sleeping timers. Only then can every
  // timer thread be joined.
  void TearDown() override {
    service_.reset();
    std::lock_guard<std::mutex> lock(timers_mutex_);
    for (std::thread& timer : timers_) timer.join();
  }

  qv::Clock clock_;
  std::mutex timers_mutex_;
  std::vector<std::thread> timers_;
  qv::JobPool pool_{"test.jobs", qv::JobPool::kHostThreads, qv::JobPool::kHostCapacity};
  // A single-threaded pool, used where the warm-up and the snapshots must share one thread.
  qv::JobPool one_thread_{"test.one", 1, qv::JobPool::kHostCapacity};
  TempDir dir_{"snapshots"};
  std::unique_ptr<fakecloud::FakeCloud> cloud_;
  FakeCamera camera_;
  std::unique_ptr<WebUploaderService> service_;
};

TEST_F(WebUploaderTest, StoresTheSnapshotAndItsUrlServesTheSameBytes) {
  const std::string url = Service().Send(Camera());
  ASSERT_EQ(url, cloud_->BaseUrl() + "/files/attachment-1");
  EXPECT_EQ(cloud_->Uploaded("attachment-1"), kJpeg);
  EXPECT_EQ(testing_support::FetchFromCloud(url), kJpeg);
  EXPECT_EQ(camera_.Paths(), std::vector<std::string>{"/snapshot.jpg"});
  EXPECT_TRUE(Files(dir_.path()).empty()) << "the local snapshot is removed";
  // Requests under /files/ come from FetchFromCloud, not from the uploader, so they are skipped.
  for (const auto& request : cloud_->Requests()) {
    if (request.path.rfind("/files/", 0) == 0) continue;  // the remote app's
    EXPECT_EQ(request.userAgent, "Intercom " + qv::version::get_build_version()) << request.path;
  }

  // The token and the storage location are reused by the next snapshot.
  cloud_->ClearRequests();
  // The attachment counter keeps going, and no token, locate or account request is made for the
  // second snapshot.
  EXPECT_EQ(Service().Send(Camera()), cloud_->BaseUrl() + "/files/attachment-2");
  EXPECT_EQ(cloud_->Count("/token"), 0);
  EXPECT_EQ(cloud_->Count("/services/ACCOUNT"), 0);
  EXPECT_EQ(cloud_->Count("/accounts/current"), 0);
}

// Whatever a service answers, the snapshot fails without taking the
// process along, and the uploader works again once the cloud behaves.
TEST_F(WebUploaderTest, HostileAnswersFailTheSnapshotOnly) {
  using Body = fakecloud::FakeCloud::Body;
  // 4 endpoints × 4 hostile bodies = 16 cases. Each one starts a fresh service, so no cached state
  // carries over.
  for (const char* endpoint : {"locator", "auth", "account", "storage"}) {
    for (Body body : {Body::kDeepArrays, Body::kDeepObjects, Body::kHuge, Body::kWrongTypes}) {
      SCOPED_TRACE(std::string(endpoint) + " " + std::to_string(static_cast<int>(body)));
      service_.reset();
      cloud_->SetBody(endpoint, body);
      EXPECT_EQ(Service().Send(Camera()), "");
      cloud_->SetBody(endpoint, Body::kNormal);
      // Moves past the locate back-off that the failed attempt set, so the next case is not
      // refused by it.
      clock_.Advance(std::chrono::seconds(WebUploaderService::kLocateBackoff));
    }
  }
  EXPECT_EQ(Service().Send(Camera()).rfind(cloud_->BaseUrl() + "/files/attachment-", 0), 0u);
  EXPECT_TRUE(Files(dir_.path()).empty());
}

// On the clock: the warm-up fetches the token and locations at once,
// renews them ten minutes before the token ends, and after a failure tries
// again once the back-off has passed; snapshots then make only their own
// requests. Between its steps it holds no thread: a pool of one serves it
// and the snapshots.
TEST_F(WebUploaderTest, KeptWarmUntilTheTokenEndsAndAfterAFailure) {
  // Polls until the count reaches the expected value or 20 s pass, then returns the count as it
  // stands.
  const auto requests = [&](const std::string& suffix, int count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (cloud_->Count(suffix) < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return cloud_->Count(suffix);
  };
  // Asleep on the clock: whatever it was to do is done.
  const auto idle = [&] { return clock_.WaitForSleepers(1, 20s); };
  cloud_->SetTokenTimes(clock_.WallNow(), 3600);
  WebUploaderSettings settings = Settings();
  settings.warmUp = true;
  settings.schedule = Timers();
  settings.pool = &one_thread_;
  service_ = std::make_unique<WebUploaderService>(settings);
  // /accounts/current is the warm-up's last request, so a count of 1 means the first round has
  // finished.
  ASSERT_EQ(requests("/accounts/current", 1), 1);
  ASSERT_TRUE(idle());
  EXPECT_EQ(cloud_->Count("/v1/token"), 1);
  EXPECT_EQ(cloud_->Count("/services/ACCOUNT"), 1);

  // 2999 s is one second before the renewal point of 3600 − 600 = 3000 s.
  clock_.Advance(3000s - 1s);
  ASSERT_TRUE(idle());
  EXPECT_EQ(cloud_->Count("/v1/token"), 1);
  // The renewed token is issued 1 s later, so the next renewal falls exactly 3000 s after it.
  cloud_->SetTokenTimes(clock_.WallNow() + 1, 3600);
  clock_.Advance(1s);
  EXPECT_EQ(requests("/accounts/current", 2), 2);
  ASSERT_TRUE(idle());
  EXPECT_EQ(cloud_->Count("/v1/token"), 2);
  EXPECT_EQ(cloud_->Count("/services/ACCOUNT"), 2);

  cloud_->ClearRequests();
  EXPECT_FALSE(Service().Send(Camera()).empty());
  EXPECT_EQ(
      cloud_->Count("/v1/token") + cloud_->Count("/services/ACCOUNT") + cloud_->Count("/accounts/current"),
      0);

  // The next renewal fails: tried again five minutes later.
  cloud_->FailWith("auth", 500);
  // Exactly 3000 s after the second token, the renewal attempt hits the failing endpoint.
  clock_.Advance(3000s);
  EXPECT_EQ(requests("/v1/token", 1), 1);
  ASSERT_TRUE(idle());
  // A code of 0 lifts the failure, as the later successful renewal shows.
  cloud_->FailWith("auth", 0);
  // 299 s after the failure, no retry has been made yet. It comes at 300 s.
  clock_.Advance(300s - 1s);
  ASSERT_TRUE(idle());
  EXPECT_EQ(cloud_->Count("/v1/token"), 1);
  clock_.Advance(1s);
  EXPECT_EQ(requests("/accounts/current", 1), 1);
  EXPECT_EQ(cloud_->Count("/v1/token"), 2);
}

// The account locator answers with a proxy, which is asked the same question again. That gives one
// request to each path.
TEST_F(WebUploaderTest, ALocatorProxyIsAskedAgain) {
  cloud_->SetAccountProxy(true);
  EXPECT_FALSE(Service().Send(Camera()).empty());
  EXPECT_EQ(cloud_->Count("/locator/v1/services/ACCOUNT"), 1);
  EXPECT_EQ(cloud_->Count("/locator-proxy/v1/services/ACCOUNT"), 1);
}

TEST_F(WebUploaderTest, TheFirstOfSeveralAttachmentsIsUsedAndNoneIsAFailure) {
  LogLines log;
  cloud_->SetSearchItems(3);
  EXPECT_EQ(Service().Send(Camera()), cloud_->BaseUrl() + "/files/attachment-1");
  EXPECT_TRUE(log.Contains("Search contains more than one result. Using the first one."));
  cloud_->SetSearchItems(0);
  EXPECT_EQ(Service().Send(Camera()), "");
  EXPECT_TRUE(log.Contains("the search results were empty"));
  // An empty search fails the snapshot before /download, so only the first send reaches it.
  EXPECT_EQ(cloud_->Count("/download"), 1);
}

// A failed authentication refuses further attempts for 60 s without a request. At 59 s
// AcquireAuthToken is still refused, and at 60 s the next Send succeeds.
TEST_F(WebUploaderTest, AFailedAuthenticationHoldsBackTheNextForAMinute) {
  LogLines log;
  cloud_->FailWith("auth", 500);
  EXPECT_EQ(Service().Send(Camera()), "");
  EXPECT_EQ(Service().Send(Camera()), "");
  EXPECT_EQ(cloud_->Count("/auth/v1/token"), 1);
  EXPECT_TRUE(
      log.Contains(" Not attempting to acquire auth token for snapshot image upload. Last attempt was 0 "
                   "seconds ago. We won't try again for at least 60 seconds."));
  clock_.Advance(59s);
  EXPECT_FALSE(Service().AcquireAuthToken());
  EXPECT_EQ(cloud_->Count("/auth/v1/token"), 1);
  cloud_->FailWith("auth", 0);
  clock_.Advance(1s);
  EXPECT_FALSE(Service().Send(Camera()).empty());
  EXPECT_EQ(cloud_->Count("/auth/v1/token"), 2);
  EXPECT_TRUE(Files(dir_.path()).empty());
}

// Send returns only after the 300 ms camera download has finished. The downloaded file is removed
// even though nothing was uploaded.
TEST_F(WebUploaderTest, AuthenticationFailingWhileTheCameraIsSlowEndsAfterTheDownload) {
  LogLines log;
  cloud_->FailWith("auth", 500);
  camera_.SetDelay(300ms);
  EXPECT_EQ(Service().Send(Camera()), "");
  // The downloader has finished (and logged) before Send returned.
  EXPECT_TRUE(log.Contains("Completed local snapshot image download"));
  EXPECT_EQ(camera_.Paths().size(), 1u);
  EXPECT_EQ(cloud_->Count("/upload/attachment-1"), 0);
  EXPECT_TRUE(Files(dir_.path()).empty());
}

TEST_F(WebUploaderTest, ARefusedTokenIsRenewedOnce) {
  ASSERT_FALSE(Service().Send(Camera()).empty());
  // The cloud restarts and forgets its tokens: the storage answers 401.
  const std::uint16_t port = cloud_->Port();
  cloud_.reset();
  // Same port as before, so the service's stored locations still point at the restarted cloud.
  cloud_ = std::make_unique<fakecloud::FakeCloud>(testing_support::SharedPki().pki());
  std::string error;
  ASSERT_TRUE(cloud_->Start(error, port)) << error;
  LogLines log;
  // The restarted cloud numbers attachments from 1 again. Exactly one re-authentication follows
  // the storage's 401.
  EXPECT_EQ(Service().Send(Camera()), cloud_->BaseUrl() + "/files/attachment-1");
  EXPECT_EQ(log.Count(" while trying to get URL to upload attachment. Trying to re-authenticate."), 1);
  EXPECT_EQ(cloud_->Count("/auth/v1/token"), 1);
}

// Seconds = 10 + 200 × (size / 1,000,000 + 1), capped at 82800, which is 23 h. For example,
// 412,999,999 gives 10 + 200 × 413 = 82610. The next million gives 82810, which is capped to
// 82800.
TEST(UploadTimeout, GrowsWithTheSizeUpTo23Hours) {
  const struct {
    std::uint64_t size;
    long seconds;
  } cases[] = {
      {0, 210},           {999999, 210},      {1000000, 410},     {25000000, 10 + 200 * 26},
      {412999999, 82610}, {413999999, 82800}, {500000000, 82800}, {5000000000ULL, 82800},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebUploaderService::UploadTimeoutSeconds(c.size), c.seconds) << c.size;
}

// Calls DownloadSnapshot directly, with adjustable limits and a stop flag that the tests leave
// unset.
class CameraDownloadTest : public ::testing::Test {
 protected:
  bool Download(const CameraData& camera, std::string& error) {
    return DownloadSnapshot(camera, path_, limits_, stop_, error);
  }
  std::string Saved() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  CameraData Camera(const FakeCamera& camera) const {
    CameraData data;
    data.imageUri = camera.BaseUrl() + "/snapshot.jpg";
    return data;
  }

  TempDir dir_{"camera"};
  std::string path_ = dir_.Path("snap.jpg");
  SnapshotLimits limits_;
  std::atomic<bool> stop_{false};
};

TEST_F(CameraDownloadTest, WithAndWithoutCredentials) {
  FakeCamera open, guarded;
  std::string error;
  ASSERT_TRUE(open.Start(kJpeg, error)) << error;
  ASSERT_TRUE(guarded.Start(kJpeg, error, 0, "127.0.0.1", "admin", "s3cret")) << error;
  const struct {
    const char* name;
    FakeCamera& camera;
    bool authenticationRequired;
    std::string password;
    bool ok;
  } cases[] = {
      {"open camera, no credentials", open, false, "", true},
      {"guarded camera, right password", guarded, true, "s3cret", true},
      {"guarded camera, wrong password", guarded, true, "wrong", false},
      {"guarded camera, no credentials", guarded, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    CameraData camera = Camera(c.camera);
    camera.authenticationRequired = c.authenticationRequired;
    camera.username = c.authenticationRequired ? "admin" : "";
    camera.password = c.password;
    std::string why;
    EXPECT_EQ(Download(camera, why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(Saved(), kJpeg);
      struct stat info {};
      ASSERT_EQ(::stat(path_.c_str(), &info), 0);
      // The saved snapshot is readable and writable by its owner only.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    } else {
      // Each refused login reports the 401, and the error page is not kept as a file.
      EXPECT_NE(why.find("401"), std::string::npos) << why;
      EXPECT_FALSE(std::filesystem::exists(path_)) << "a 401 page is not a snapshot";
    }
  }
}

TEST_F(CameraDownloadTest, RefusesWhatIsNotASnapshot) {
  FakeCamera camera;
  std::string error;
  ASSERT_TRUE(camera.Start(kJpeg, error)) << error;
  FakeCamera other;
  ASSERT_TRUE(other.Start(kJpeg, error, 0, "127.0.0.2")) << error;
  const struct {
    const char* name;
    std::function<void(CameraData&)> arrange;
    std::string why;
  } cases[] = {
      {"server error", [&](CameraData&) { camera.AnswerWith(500); }, "HTTP 500"},
      {"not found", [&](CameraData&) { camera.AnswerWith(404); }, "HTTP 404"},
      {"redirect to another host", [&](CameraData&) { camera.RedirectTo(other.BaseUrl() + "/x.jpg"); },
       "not followed"},
      {"too large", [&](CameraData&) { limits_.maxBytes = 1000; }, "larger than"},
      {"ftp", [&](CameraData& c) { c.imageUri = "ftp://127.0.0.1/snapshot.jpg"; }, "only http and https"},
      {"slow camera",
       [&](CameraData&) {
         camera.SetDelay(1s);
         limits_.totalTimeoutMs = 200;
       },
       "imeout"},
  };
  // Every case first undoes what the previous one set on the camera and the limits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera.AnswerWith(0);
    camera.RedirectTo("");
    camera.SetDelay(0ms);
    limits_ = SnapshotLimits{};
    std::filesystem::remove(path_);
    CameraData data = Camera(camera);
    c.arrange(data);
    std::string why;
    EXPECT_FALSE(Download(data, why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(path_));
  }
  // The redirect to another host was never followed, so that server saw no request.
  EXPECT_TRUE(other.Paths().empty());
}

TEST_F(CameraDownloadTest, ARedirectIsFollowedOnTheCameraOnly) {
  FakeCamera camera, elsewhere;
  std::string error;
  ASSERT_TRUE(camera.Start(kJpeg, error)) << error;
  ASSERT_TRUE(elsewhere.Start(kJpeg, error)) << error;
  camera.RedirectTo(camera.BaseUrl() + "/moved.jpg");
  ASSERT_TRUE(Download(Camera(camera), error)) << error;
  EXPECT_EQ(Saved(), kJpeg);
  // A redirect to the same host and port is followed: the camera sees both paths.
  EXPECT_EQ(camera.Paths(), (std::vector<std::string>{"/snapshot.jpg", "/moved.jpg"}));

  // Another port is another server.
  std::filesystem::remove(path_);
  // Same address, different port: the redirect is refused and the other server is never contacted.
  camera.RedirectTo(elsewhere.BaseUrl() + "/moved.jpg");
  EXPECT_FALSE(Download(Camera(camera), error));
  EXPECT_TRUE(elsewhere.Paths().empty());
}

TEST_F(CameraDownloadTest, AFileThatCannotBeCreatedFetchesNothing) {
  FakeCamera camera;
  std::string error;
  ASSERT_TRUE(camera.Start(kJpeg, error)) << error;
  // An existing file at the target path stops the download before the camera is contacted.
  std::ofstream(path_) << "someone else's";
  EXPECT_FALSE(Download(Camera(camera), error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  EXPECT_TRUE(camera.Paths().empty());
}

TEST(SnapshotDirectory, ADirectoryThatCannotHoldThemIsReportedAtStart) {
  TempDir dir("unusable");
  std::ofstream(dir.Path("plain")) << "a file";
  LogLines log("intercom_nl");
  qv::Clock clock;
  qv::JobPool pool("test.jobs", 1, 4);
  WebUploaderSettings settings;
  settings.clock = &clock;
  settings.pool = &pool;
  // The path lies under a plain file, so the directory cannot be made.
  settings.snapshotDir = dir.Path("plain/snapshots");
  { WebUploaderService service(settings); }
  // Constructing the service and destroying it at once is enough to log the warning.
  const auto errors = log.Warnings();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("snapshots cannot be stored: snapshot_dir " + dir.Path("plain/snapshots")),
            std::string::npos)
      << errors[0];

  LogLines quiet("intercom_nl");
  // A path that can be created gives no warning.
  settings.snapshotDir = dir.Path("made");
  { WebUploaderService service(settings); }
  EXPECT_TRUE(quiet.Warnings().empty());
}

TEST(SnapshotDirectory, LeftoverSnapshotsAreRemovedAtStart) {
  TempDir dir("leftovers");
  const std::string leftover = qv_videointercom::NewSnapshotFileName();
  std::ofstream(dir.Path(leftover)) << "old";
  std::ofstream(dir.Path("notes.txt")) << "keep";
  // Only files named the way NewSnapshotFileName names them are removed. Other files in the
  // directory stay.
  qv_videointercom::RemoveStaleSnapshots(dir.path());
  EXPECT_EQ(Files(dir.path()), std::vector<std::string>{"notes.txt"});
}

}  // namespace
