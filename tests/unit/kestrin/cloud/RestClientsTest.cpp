// The asynchronous REST clients against the fake cloud: the snapshot
// uploader's chain from the locator to a download URL, and how errors,
// overlapping calls and a client destroyed mid-call reach the handler.

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "kestrin/cloud/AuthenticationServiceClient.h"
#include "kestrin/cloud/OAuthHelper.h"
#include "kestrin/cloud/RestClient.h"
#include "kestrin/cloud/Url.h"
#include "support/FakeCloudSupport.h"

namespace {

using namespace qv::restclient;
using namespace std::chrono_literals;

// Tokens are stored per app key, and these clients use this one.
const std::string kAppKey = qv::OAuthHelper::NOTIFICATION_APP_KEY;

class RestClients : public ::testing::Test {
 protected:
  // Every test starts with a fresh cloud and a stored token, and its id goes into each Endpoint
  // that At builds.
  void SetUp() override {
    cloud_ = testing_support::StartFakeCloud();
    config_ = testing_support::CloudConfigFor(*cloud_);
    std::string error;
    ASSERT_EQ(qv::AuthenticationServiceClient(config_).AuthenticateController(kAppKey, error), 0) << error;
    token_ = qv::OAuthHelper::Instance().GetAuthToken(kAppKey)->GetId();
  }

  // Splits the URL into host, port, secure flag and path, drops the scheme and attaches token_. A
  // URL split_URL refuses is reported, but an endpoint is still returned.
  Endpoint At(const std::string& url) {
    Endpoint endpoint;
    std::string scheme;
    EXPECT_TRUE(account::split_URL(url, endpoint.host, endpoint.port, endpoint.secure, scheme, endpoint.path))
        << url;
    endpoint.token = token_;
    return endpoint;
  }

  // Runs the I/O service until |done| (bounded in real time).
  template <typename Done>
  void RunUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // run_for leaves the context stopped once it runs out of work, and without restart the later
      // slices would return at once. The 5 ms slices let done be checked between them.
      io_.restart();
      io_.run_for(5ms);
    }
    ASSERT_TRUE(done());
  }

  template <typename Response>
  struct Outcome {
    Response response;
    QVErrorResponse error;
    unsigned status = 0;
    boost::system::error_code ec;
    int calls = 0;
  };
  template <typename Response>
  auto Recorder(Outcome<Response>& outcome) {
    return [&outcome](const Response& response, const QVErrorResponse& error, unsigned status,
                      const boost::system::error_code& ec) {
      // The whole record is replaced, with calls counted up from its previous value.
      outcome = {response, error, status, ec, outcome.calls + 1};
    };
  }

  // Handlers go to the I/O service the test runs.
  qv::restclient::RestClient::Dispatch Post() {
    // Handlers therefore run only while the test runs io_, in RunUntil or poll.
    return [this](std::function<void()> handler) { boost::asio::post(io_, std::move(handler)); };
  }

  boost::asio::io_context io_;
  qv::JobPool pool_{"test.rest", 2, 8};
  std::unique_ptr<fakecloud::FakeCloud> cloud_;
  qv::cloud::CloudConfig config_;
  std::string token_;
};

// The chain goes from the first locator, which answers PROXY with a second locator's URL, to that
// locator's ACCOUNT URL. From there the account gives the storage URL, a store gives an id, a
// search lists the three items set here, and a download gives base URL + "/files/" + id.
TEST_F(RestClients, FromTheLocatorToADownloadUrl) {
  cloud_->SetAccountProxy(true);
  cloud_->SetSearchItems(3);

  Outcome<locator::LocationResponse> proxy, located;
  locator::LocationClient top(pool_, Post(), config_, At(cloud_->LocatorUrl()));
  ASSERT_EQ(top.getLocation("ACCOUNT", Recorder(proxy)), 0);
  RunUntil([&] { return proxy.calls == 1; });
  ASSERT_FALSE(proxy.error.IsError());
  EXPECT_EQ(proxy.response.type, "PROXY");
  locator::LocationClient second(pool_, Post(), config_, At(proxy.response.url));
  ASSERT_EQ(second.getLocation("ACCOUNT", Recorder(located)), 0);
  RunUntil([&] { return located.calls == 1; });
  EXPECT_EQ(located.response.type, "ACCOUNT");
  EXPECT_EQ(located.status, 200u);

  Outcome<account::AccountResponse> current;
  account::AccountClient accounts(pool_, Post(), config_, At(located.response.url + "/v1/rest"));
  ASSERT_EQ(accounts.getCurrent(Recorder(current)), 0);
  RunUntil([&] { return current.calls == 1; });
  ASSERT_FALSE(current.error.IsError()) << current.error.message;
  ASSERT_FALSE(current.response.storageServiceUrl.empty());

  storage::StoreRequest request;
  request.metadata = {{"_hostname", "controller"}, {"description", ""}, {"buildnumber", "1.0.0"}};
  request.attachments = {{"attachment", "snap.jpg", "image/jpeg"}};
  // ToJson writes an attachment's file name under "file_name".
  EXPECT_NE(request.ToJson().find("\"file_name\":\"snap.jpg\""), std::string::npos);
  Outcome<storage::StoreResponse> stored;
  storage::StoreClient store(pool_, Post(), config_, At(current.response.storageServiceUrl));
  ASSERT_EQ(store.store(request, Recorder(stored)), 0);
  RunUntil([&] { return stored.calls == 1; });
  ASSERT_FALSE(stored.error.IsError()) << stored.error.message;
  EXPECT_FALSE(stored.response.uploadUrl.empty());

  Outcome<storage::SearchResponse> found;
  storage::ResourceSearchClient search(pool_, Post(), config_, At(current.response.storageServiceUrl));
  ASSERT_EQ(search.list("attachment", stored.response.id, Recorder(found)), 0);
  RunUntil([&] { return found.calls == 1; });
  ASSERT_EQ(found.response.items.size(), 3u);

  Outcome<storage::DownloadResponse> download;
  storage::ResourceDownloadClient downloads(pool_, Post(), config_, At(current.response.storageServiceUrl));
  ASSERT_EQ(downloads.getDownloadURL(found.response.items[0].id, token_, Recorder(download)), 0);
  RunUntil([&] { return download.calls == 1; });
  EXPECT_EQ(download.response.url, cloud_->BaseUrl() + "/files/" + found.response.items[0].id);
  // Every request except the tokenless service lookup and token request must carry token_ as
  // bearer.
  for (const auto& seen : cloud_->Requests()) {
    const bool tokenless =
        seen.path == "/locator/v1/services/AUTHENTICATION" || seen.path == "/auth/v1/token";
    if (!tokenless) {
      EXPECT_EQ(seen.bearer, token_) << seen.path;
    }
  }
}

// HTTP failures set responseCode with errorCode 0. Unreadable answers and connection failures set
// responseCode 0 with a qv::cloud code. A message appears only when the error body can be read,
// and the response stays default.
TEST_F(RestClients, ErrorsReachTheHandler) {
  struct Case {
    const char* name;
    std::function<void(fakecloud::FakeCloud&, Endpoint&)> arrange;
    unsigned responseCode;
    int errorCode;
    std::string message;
  };
  const Case cases[] = {
      {"unknown token", [](auto&, Endpoint& e) { e.token = "forged"; }, 401, 0, "Unknown or missing token."},
      {"server error", [](fakecloud::FakeCloud& c, auto&) { c.FailWith("account", 500); }, 500, 0,
       "Account failure."},
      {"wrong JSON", [](fakecloud::FakeCloud& c, auto&) { c.SetWrongJson(true); }, 0,
       qv::cloud::kCloudBadAnswer, ""},
      {"nested 1,200 deep",
       [](fakecloud::FakeCloud& c, auto&) { c.SetBody("account", fakecloud::FakeCloud::Body::kDeepArrays); },
       0, qv::cloud::kCloudBadAnswer, ""},
      {"an error nested 1,100 deep",
       [](fakecloud::FakeCloud& c, auto&) {
         c.FailWith("account", 500);
         c.SetBody("account", fakecloud::FakeCloud::Body::kDeepObjects);
       },
       500, 0, ""},
      {"plain HTTP", [](auto&, Endpoint& e) { e.secure = false; }, 0, qv::cloud::kCloudTransport, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling SetUp again replaces cloud_, config_ and token_, so each case starts from a fresh
    // cloud.
    SetUp();
    Endpoint endpoint = At(cloud_->BaseUrl() + "/account/v1/rest");
    c.arrange(*cloud_, endpoint);
    Outcome<account::AccountResponse> outcome;
    account::AccountClient client(pool_, Post(), config_, endpoint);
    ASSERT_EQ(client.getCurrent(Recorder(outcome)), 0);
    RunUntil([&] { return outcome.calls == 1; });
    EXPECT_TRUE(outcome.error.IsError());
    EXPECT_EQ(outcome.error.responseCode, c.responseCode);
    EXPECT_EQ(outcome.error.errorCode, c.errorCode);
    EXPECT_EQ(outcome.error.message, c.message);
    EXPECT_EQ(outcome.response.storageServiceUrl, "");
  }
}

// While the first call is held, a second call on the same client is refused with kCloudBusy. Both
// share one outcome, so calls == 1 later also shows the refusal never reached the handler.
TEST_F(RestClients, OneCallAtATimeAndADestroyedClientStillAnswersOnce) {
  cloud_->Hold();
  Outcome<locator::LocationResponse> outcome;
  auto client = std::make_unique<locator::LocationClient>(pool_, Post(), config_, At(cloud_->LocatorUrl()));
  ASSERT_EQ(client->getLocation("ACCOUNT", Recorder(outcome)), 0);
  EXPECT_TRUE(client->Busy());
  EXPECT_EQ(client->getLocation("ACCOUNT", Recorder(outcome)), qv::cloud::kCloudBusy);
  ASSERT_TRUE(cloud_->WaitForHeld(1, 10s));
  client.reset();  // cancels and waits for its job
  RunUntil([&] { return outcome.calls == 1; });
  EXPECT_EQ(outcome.ec, boost::asio::error::operation_aborted);
  io_.restart();
  io_.poll();
  // Polling once more proves the aborted call posted no second answer.
  EXPECT_EQ(outcome.calls, 1);
  cloud_->Release();
}

// A call the pool has not taken yet: a full queue refuses the next one at
// once, and a client let go meanwhile answers once, cancelled, without a
// request.
TEST_F(RestClients, AFullPoolRefusesAndAQueuedCallLetGoIsCancelled) {
  // The holder job blocks on the condition variable until open is set, so jobs submitted meanwhile
  // wait in the pool. With the holder running, one call is queued and the next is refused at once.
  qv::JobPool pool("test.full", 1, 1);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, open = false;
  auto holder = pool.Submit([&] {
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting until the holder really runs makes the client's job queue instead of starting.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return holding; }));
  }
  Outcome<locator::LocationResponse> queued;
  Outcome<locator::LocationResponse> refused;
  auto client = std::make_unique<locator::LocationClient>(pool, Post(), config_, At(cloud_->LocatorUrl()));
  locator::LocationClient second(pool, Post(), config_, At(cloud_->LocatorUrl()));
  ASSERT_EQ(client->getLocation("ACCOUNT", Recorder(queued)), 0);
  // A refused submission returns kCloudTransport, never calls its handler and leaves the client
  // not busy.
  EXPECT_EQ(second.getLocation("ACCOUNT", Recorder(refused)), qv::cloud::kCloudTransport);
  EXPECT_FALSE(second.Busy());
  client.reset();  // runs the cancelled call here
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  changed.notify_all();
  holder->Wait();
  RunUntil([&] { return queued.calls == 1; });
  EXPECT_EQ(queued.ec, boost::asio::error::operation_aborted);
  EXPECT_EQ(refused.calls, 0);
  // The cancelled queued call sent no request to the cloud.
  EXPECT_EQ(cloud_->Count("/services/ACCOUNT"), 0);
}

// Without a dispatch the handler runs at the end of the call's job, and may
// let go of its own client there.
TEST_F(RestClients, AHandlerOnTheJobsThreadMayLetGoOfItsClient) {
  // With a null dispatch the handler runs on the pool's thread. The promise carries the result
  // back to the test thread.
  auto client = std::make_unique<locator::LocationClient>(pool_, nullptr, config_, At(cloud_->LocatorUrl()));
  std::promise<std::string> answered;
  ASSERT_EQ(client->getLocation("ACCOUNT",
                                [&](const locator::LocationResponse& response, const QVErrorResponse&,
                                    unsigned, const boost::system::error_code&) {
                                  // The client is reset before set_value, so once the future is
                                  // ready the test thread sees client empty.
                                  client.reset();
                                  answered.set_value(response.type);
                                }),
            0);
  auto type = answered.get_future();
  ASSERT_EQ(type.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(type.get(), "ACCOUNT");
  EXPECT_FALSE(client);
}

}  // namespace
