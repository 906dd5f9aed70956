// The configuration server over real loopback connections, with a fake
// agent behind it.

#include "fsconfig/HttpServer.h"

#include <poll.h>
#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"
#include "fsxml/Document.h"
#include "kestrin/Clock.h"
#include "kestrin/Thread.h"
#include "kestrin/WorkQueue.h"
#include "support/HttpServerTestSupport.h"

namespace {

using fsemu::XmlCurlForm;
using http_test::FakeDocuments;
using http_test::LogRecorder;
using http_test::RawConnection;
using qv_videointercom::FormFields;
using qv_videointercom::HttpServer;
using qv_videointercom::HttpServerGate;
namespace xmlcurl = fsemu::xmlcurl;

std::string Header(const fsemu::HttpResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "<absent>";
}

XmlCurlForm FormOf(const std::string& body) {
  XmlCurlForm form;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    form.Add(pair.substr(0, equals), equals == std::string::npos ? "" : pair.substr(equals + 1));
    start = end + 1;
  }
  return form;
}

// Both ends of many connections live in this process: room for them where
// the system allows. The descriptors the process may now open.
rlim_t RaiseDescriptorLimit() {
  rlimit descriptors{};
  getrlimit(RLIMIT_NOFILE, &descriptors);
  descriptors.rlim_cur = descriptors.rlim_max;
  setrlimit(RLIMIT_NOFILE, &descriptors);
  getrlimit(RLIMIT_NOFILE, &descriptors);
  return descriptors.rlim_cur;
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Counts in |threads| the access-list threads started from now on.
  void CountAclThreads(std::atomic<int>& threads) {
    server_->set_thread_starter([&threads](std::function<void()> body) {
      ++threads;
      return qv::Thread("test.acl", std::move(body));
    });
  }
  void StartServer(const std::string& allow = "", bool threadedQueue = true,
                   HttpServerGate::Limits limits = HttpServerGate::DefaultLimits()) {
    if (threadedQueue) queue_.StartThread("test.queue");
    server_ = HttpServer::Create(docs_, queue_, clock_, {0, allow, limits});
    ASSERT_TRUE(server_->start());
    port_ = server_->port();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    if (server_) server_->stop();
    queue_.Stop();
  }

  fsemu::HttpResponse Post(const XmlCurlForm& form) const {
    return fsemu::XmlCurlClient("http://127.0.0.1:" + std::to_string(port_) + "/").Post(form);
  }
  std::string Raw(const std::string& request, const std::string& source = "127.0.0.1") const {
    RawConnection connection(port_, source);
    EXPECT_TRUE(connection.connected());
    connection.Send(request);
    return connection.ReadAll();
  }
  // Everything posted to the queue so far has run.
  std::thread::id DrainQueue() {
    return queue_.Call([] { return std::this_thread::get_id(); });
  }
  std::vector<std::string> ProducerCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : docs_->CallTexts()) {
      if (call.rfind("SetSipProxyIP", 0) != 0) calls.push_back(call);
    }
    return calls;
  }
  std::vector<std::string> ProxyCalls() {
    DrainQueue();
    std::vector<std::string> calls;
    for (const std::string& call : docs_->CallTexts()) {
      if (call.rfind("SetSipProxyIP", 0) == 0) calls.push_back(call);
    }
    return calls;
  }

  LogRecorder log_;
  qv::Clock clock_;
  qv::WorkQueue queue_;
  std::shared_ptr<FakeDocuments> docs_ = std::make_shared<FakeDocuments>();
  std::shared_ptr<HttpServer> server_;
  int port_ = 0;
};

const std::string kDeclaration = fsxml::kXmlDeclaration;

// A directory lookup the agent can answer at once is answered on the
// server's own thread, with nobody serving the queue; when giving that
// answer fails, the queue is asked after all.
TEST_F(HttpServerTest, DirectoryLookupsAnsweredAtOnceSkipTheQueue) {
  StartServer("", /*threadedQueue=*/false);
  const XmlCurlForm lookup =
      xmlcurl::SipAuth(fsemu::RequestContext(), fsemu::SipAuthRequest::For("kitchen", "10.0.0.1"));
  docs_->SetSipUserNow("<user now=\"1\"/>");
  const fsemu::HttpResponse now = Post(lookup);
  EXPECT_EQ(now.status, 200) << now.error;
  EXPECT_EQ(now.body, kDeclaration + "<user now=\"1\"/>");
  EXPECT_EQ(ProducerCalls(), (std::vector<std::string>{"SipUserNow kitchen@10.0.0.1"}));
  EXPECT_EQ(server_->counters().answered, 1u);

  docs_->FailWith("no copy today");
  auto later = std::async(std::launch::async, [&] { return Post(lookup); });
  while (later.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    queue_.Context().restart();
    queue_.Context().poll();
  }
  const fsemu::HttpResponse response = later.get();
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_EQ(response.body, HttpServer::NotFoundDocument());
  EXPECT_EQ(ProducerCalls(),
            (std::vector<std::string>{"SipUserNow kitchen@10.0.0.1", "SipUserNow kitchen@10.0.0.1",
                                      "SipUser kitchen@10.0.0.1"}));
  EXPECT_EQ(log_.Count("HttpServer::handle_get_sip_user: no copy today; asking the agent"), 1);
}

// Every kind of lookup FreeSWITCH makes reaches its producer, or none, and
// comes back as a complete text/xml answer with status 200. Producers run
// on the work queue, the access lists' job on a worker of its own.
TEST_F(HttpServerTest, RoutesEveryLookupToItsProducer) {
  StartServer();
  const fsemu::RequestContext context;
  fsemu::DialplanRequest call;  // 1001@127.0.0.1 calls 1002@127.0.0.1
  struct Case {
    const char* name;
    XmlCurlForm form;
    std::vector<std::string> calls;
    std::string body;
  };
  const std::string notFound = HttpServer::NotFoundDocument();
  const Case cases[] = {
      {"sofia.conf at boot", xmlcurl::SofiaConf(context), {"SofiaConfig"}, kDeclaration + "<sofia/>"},
      {"sofia.conf rescan",
       xmlcurl::SofiaConf(context, "external", true),
       {"SofiaConfig"},
       kDeclaration + "<sofia/>"},
      {"acl.conf", xmlcurl::AclConf(context), {"PrepareAcl", "AclJob"}, kDeclaration + "<acl/>"},
      {"gateways",
       xmlcurl::Gateways(context, "internal"),
       {"Gateways internal"},
       kDeclaration + "<gateways profile=\"internal\"/>"},
      {"sip_auth",
       xmlcurl::SipAuth(context, fsemu::SipAuthRequest::For("kitchen", "10.0.0.1")),
       {"SipUser kitchen@10.0.0.1"},
       kDeclaration + "<user aor=\"kitchen@10.0.0.1\"><param name=\"a1-hash\" value=\"0123abcd\"/></user>"},
      {"user_call",
       xmlcurl::UserCall(context, "1002", "127.0.0.1"),
       {"SipUser 1002@127.0.0.1"},
       kDeclaration + "<user aor=\"1002@127.0.0.1\"><param name=\"a1-hash\" value=\"0123abcd\"/></user>"},
      {"dialplan (no declaration line)",
       xmlcurl::Dialplan(context, call),
       {"DoorStationSnapshot 1001@127.0.0.1", "Dialplan 1002 "},
       "<dialplan snapshot=\"\"/>"},
      {"dialplan with no SIP fields",
       FormOf("section=dialplan"),
       {"DoorStationSnapshot @", "Dialplan  "},
       "<dialplan snapshot=\"\"/>"},
      {"network-list", xmlcurl::NetworkList(context, "127.0.0.1"), {}, notFound},
      {"other configuration file", xmlcurl::Configuration(context, "post_load_modules.conf"), {}, notFound},
      {"unknown directory action", FormOf("section=directory&action=reverse-auth-lookup"), {}, notFound},
      {"unknown section", FormOf("section=languages"), {}, notFound},
      {"no field at all", XmlCurlForm(), {}, notFound},
      {"a repeated name keeps its first value",
       FormOf("section=configuration&key_value=sofia.conf&key_value=acl.conf"),
       {"SofiaConfig"},
       kDeclaration + "<sofia/>"},
  };
  const std::thread::id queueThread = DrainQueue();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = docs_->Calls().size();
    const fsemu::HttpResponse response = Post(c.form);
    EXPECT_EQ(response.status, 200) << response.error;
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(Header(response, "Content-Type"), "text/xml");
    EXPECT_EQ(Header(response, "Content-Length"), std::to_string(response.body.size()));
    EXPECT_EQ(Header(response, "Connection"), "close");

    std::vector<std::string> calls;
    const auto all = docs_->Calls();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].text.rfind("SetSipProxyIP", 0) == 0) continue;
      calls.push_back(all[i].text);
      if (all[i].text == "AclJob") {
        EXPECT_NE(all[i].thread, queueThread);
      } else {
        EXPECT_EQ(all[i].thread, queueThread) << all[i].text;
      }
    }
    EXPECT_EQ(calls, c.calls);
  }
  EXPECT_EQ(server_->suspended_count(), 0u);
  // Answers are traced, but never with a password hash.
  EXPECT_GT(log_.Count("xmlResponse"), 0);
  EXPECT_EQ(log_.Count("0123abcd"), 0);
}

// A dialplan request carries some 180 fields; the dialplan is handed the
// routing's and the SIP ones it reads, under either name FreeSWITCH gives
// them, and nothing else is kept.
TEST_F(HttpServerTest, ADialplanIsHandedOnlyTheFieldsItReads) {
  StartServer();
  fsemu::DialplanRequest call;
  call.from_user = "frontdoor";
  call.to_user = "kitchen";
  call.user_agent = "Door/1.0";
  XmlCurlForm form = xmlcurl::Dialplan(fsemu::RequestContext(), call);
  form.Add("sip_to_host", "192.0.2.9");  // the bare name too
  ASSERT_GT(form.Fields().size(), 150u);
  ASSERT_EQ(Post(form).status, 200);
  const FormFields expected = {{"section", "dialplan"},
                               {"key_value", ""},
                               {"sip_to_host", "192.0.2.9"},
                               {"variable_sip_from_user", "frontdoor"},
                               {"variable_sip_from_host", "127.0.0.1"},
                               {"variable_sip_to_user", "kitchen"},
                               {"variable_sip_to_host", "127.0.0.1"},
                               {"variable_sip_user_agent", "Door/1.0"}};
  EXPECT_EQ(docs_->DialplanFields(), expected);
}

// The exact bytes FreeSWITCH parses as "nothing here", and the error pages
// for what is not a form POST; log lines take the missing upload as empty.
TEST_F(HttpServerTest, AnswersFixedBodiesAndErrorPages) {
  StartServer();
  EXPECT_EQ(Post(XmlCurlForm()).body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "  <document type=\"freeswitch/xml\">\r\n"
            "    <section name=\"result\">\r\n"
            "    <result status=\"not found\" />\r\n"
            "  </section>\r\n"
            "</document>");

  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string title;
    const char* source;  // one peer each: complaints about a peer are logged once a minute
  };
  const Case cases[] = {
      {"GET", "GET /?section=dialplan HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 - Not Found", "127.0.0.1"},
      {"PUT", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na=b", 404, "404 - Not Found",
       "127.0.0.2"},
      {"POST that is not a form",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\na=b", 500,
       "500 - Internal Server Error", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response = Raw(c.request, c.source);
    EXPECT_EQ(http_test::StatusOf(response), c.status) << response;
    EXPECT_NE(response.find("Content-Type: text/xml\r\n"), std::string::npos) << response;
    EXPECT_EQ(http_test::BodyOf(response), HttpServer::ErrorPage(c.title));
  }
  EXPECT_EQ(log_.Count("Received unsupported request [method: GET][url: /][data: ]"), 1);
  EXPECT_EQ(log_.Count("Received unsupported request [method: PUT][url: /][data: ]"), 1);
  EXPECT_TRUE(ProducerCalls().empty());
}

// FreeSWITCH's address is passed on once per change, whatever the letter
// case of its User-Agent; other clients never move it.
TEST_F(HttpServerTest, TellsTheAgentWhenFreeswitchCallsFromANewAddress) {
  StartServer();
  const std::string sofia = "section=configuration&key_value=sofia.conf";
  struct Step {
    std::string userAgent;
    std::string source;
    std::vector<std::string> proxyCalls;  // all of them so far
  };
  const std::vector<std::string> none;
  const std::vector<std::string> first = {"SetSipProxyIP 127.0.0.1"};
  const std::vector<std::string> second = {"SetSipProxyIP 127.0.0.1", "SetSipProxyIP 127.0.0.2"};
  const std::vector<std::string> third = {"SetSipProxyIP 127.0.0.1", "SetSipProxyIP 127.0.0.2",
                                          "SetSipProxyIP 127.0.0.1"};
  const Step steps[] = {
      {"free", "127.0.0.1", none},       // four letters of it
      {"freeswitc", "127.0.0.1", none},  // one letter short
      {"curl/7.88.1", "127.0.0.1", none},
      {"freeswitch-xml/1.0", "127.0.0.1", first},
      {"FreeSWITCH-xml/1.0", "127.0.0.1", first},  // same address again
      {"FREESWITCH", "127.0.0.2", second},
      {"freeSwitch", "127.0.0.2", second},
      {"freeswitch-xml/1.0", "127.0.0.1", third},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.userAgent + " from " + step.source);
    const std::string response = Raw(http_test::PostText(sofia, "", step.userAgent), step.source);
    EXPECT_EQ(http_test::StatusOf(response), 200);
    EXPECT_EQ(ProxyCalls(), step.proxyCalls);
  }
  // Without any User-Agent header.
  Raw("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(sofia.size()) + "\r\n\r\n" + sofia,
      "127.0.0.2");
  EXPECT_EQ(ProxyCalls(), third);
}

// stop() while requests wait for the work queue: each connection comes
// back without an answer, and the producers never run.
TEST_F(HttpServerTest, StopResumesPendingRequestsWithoutAnAnswer) {
  StartServer("", /*threadedQueue=*/false);
  const fsemu::RequestContext context;
  auto dialplan = std::async(std::launch::async, [&] { return Post(xmlcurl::Dialplan(context, {})); });
  auto acl = std::async(std::launch::async, [&] { return Post(xmlcurl::AclConf(context)); });
  for (int i = 0; i < 1000 && server_->suspended_count() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server_->suspended_count(), 2u);

  server_->stop();
  EXPECT_FALSE(server_->running());
  for (auto* pending : {&dialplan, &acl}) {
    const fsemu::HttpResponse response = pending->get();
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.error.empty());
  }
  queue_.Context().restart();
  queue_.Context().poll();
  EXPECT_TRUE(ProducerCalls().empty());
  EXPECT_EQ(log_.Count("Enqueueing response"), 0);

  // A stopped server starts again.
  ASSERT_TRUE(server_->start());
  port_ = server_->port();
  auto again = std::async(std::launch::async, [&] { return Post(xmlcurl::SofiaConf(context)); });
  while (again.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    queue_.Context().restart();
    queue_.Context().poll();
  }
  EXPECT_EQ(again.get().body, kDeclaration + "<sofia/>");
}

// An access-list job still running when the server stops is waited for:
// it never outlives the server, and its answer is dropped.
TEST_F(HttpServerTest, StopWaitsForARunningAccessListJob) {
  StartServer();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> jobStarted{false};
  std::atomic<bool> jobFinished{false};
  docs_->SetAclJobHook([&] {
    jobStarted = true;
    released.wait();
    jobFinished = true;
  });
  auto acl = std::async(std::launch::async, [&] { return Post(xmlcurl::AclConf(fsemu::RequestContext())); });
  for (int i = 0; i < 1000 && !jobStarted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(jobStarted);

  // Released once stop() is about to wait for it.
  auto releaser = std::async(std::launch::async, [&] {
    log_.WaitFor("Waiting for the access-list job under way");
    release.set_value();
  });
  server_->stop();
  EXPECT_TRUE(jobFinished);
  server_.reset();  // the job is done with it
  EXPECT_EQ(acl.get().status, 0);
  releaser.get();
  EXPECT_EQ(log_.Count("Enqueueing response"), 0);
}

// Waits (real time, bounded) until |done| holds.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int CountOf(const std::vector<std::string>& calls, const std::string& text) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), text));
}

// The access-list thread cannot be started (the system is out of threads):
// the request is answered with the not-found document instead of staying
// suspended, and a later request tries again.
TEST_F(HttpServerTest, AnAccessListJobThatCannotStartIsAnsweredNotFound) {
  StartServer();
  std::atomic<int> refusals{1};
  server_->set_thread_starter([&](std::function<void()> body) {
    if (refusals-- > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return qv::Thread("test.acl", std::move(body));
  });
  const fsemu::RequestContext context;
  const fsemu::HttpResponse refused = Post(xmlcurl::AclConf(context));
  EXPECT_EQ(refused.status, 200) << refused.error;
  EXPECT_EQ(refused.body, HttpServer::NotFoundDocument());
  EXPECT_EQ(log_.Count("cannot start the access-list thread"), 1);
  EXPECT_EQ(CountOf(ProducerCalls(), "AclJob"), 0);

  const fsemu::HttpResponse again = Post(xmlcurl::AclConf(context));
  EXPECT_EQ(again.status, 200) << again.error;
  EXPECT_EQ(again.body, kDeclaration + "<acl/>");
  EXPECT_EQ(server_->suspended_count(), 0u);
}

// A burst of "reloadacl": every request waits at once, all are answered,
// and one thread does every job.
TEST_F(HttpServerTest, ABurstOfAccessListRequestsIsAnsweredByOneThread) {
  StartServer();
  std::atomic<int> threads{0};
  CountAclThreads(threads);
  constexpr std::size_t kBurst = 32;
  // Jobs hold until the whole burst is suspended, so the requests overlap.
  std::atomic<bool> overlapped{false};
  docs_->SetAclJobHook(
      [&] { WaitUntil([&] { return overlapped || (overlapped = server_->suspended_count() == kBurst); }); });
  const fsemu::RequestContext context;
  std::vector<std::future<fsemu::HttpResponse>> responses;
  for (std::size_t i = 0; i < kBurst; ++i) {
    responses.push_back(std::async(std::launch::async, [&] { return Post(xmlcurl::AclConf(context)); }));
  }
  int answered = 0;
  for (auto& response : responses) {
    const fsemu::HttpResponse got = response.get();
    answered += got.status == 200 && got.body == kDeclaration + "<acl/>";
  }
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(answered, static_cast<int>(kBurst));
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(server_->suspended_count(), 0u);
}

// The access-list thread ends once it has waited its idle limit for another
// job; the next request starts another and is answered as the first was.
TEST_F(HttpServerTest, AnIdleAccessListThreadEndsAndTheNextRequestStartsAnother) {
  StartServer();
  std::atomic<int> threads{0};
  CountAclThreads(threads);
  server_->set_job_idle_limit(std::chrono::milliseconds(10));
  const fsemu::RequestContext context;
  for (int round = 1; round <= 2; ++round) {
    const fsemu::HttpResponse got = Post(xmlcurl::AclConf(context));
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_EQ(got.body, kDeclaration + "<acl/>");
    EXPECT_TRUE(WaitUntil([&] { return !server_->job_thread_alive(); }));
    EXPECT_EQ(threads, round);
  }
  EXPECT_EQ(CountOf(ProducerCalls(), "AclJob"), 2);
}

// stop() waits only for the job under way: jobs still queued never run,
// and their connections come back without an answer.
TEST_F(HttpServerTest, StopWaitsOnlyForTheAccessListJobUnderWay) {
  StartServer();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> jobsStarted{0};
  docs_->SetAclJobHook([&] {
    ++jobsStarted;
    released.wait();
  });
  constexpr int kRequests = 4;
  const fsemu::RequestContext context;
  std::vector<std::future<fsemu::HttpResponse>> responses;
  for (int i = 0; i < kRequests; ++i) {
    responses.push_back(std::async(std::launch::async, [&] { return Post(xmlcurl::AclConf(context)); }));
  }
  ASSERT_TRUE(WaitUntil([&] {
    return CountOf(docs_->CallTexts(), "PrepareAcl") == kRequests && jobsStarted > 0 &&
           server_->suspended_count() == kRequests;
  }));

  // Released once stop() is about to wait for it.
  auto releaser = std::async(std::launch::async, [&] {
    log_.WaitFor("Waiting for the access-list job under way");
    release.set_value();
  });
  server_->stop();
  releaser.get();
  for (auto& response : responses) EXPECT_EQ(response.get().status, 0);
  EXPECT_EQ(CountOf(ProducerCalls(), "AclJob"), 1);
  EXPECT_EQ(jobsStarted, 1);
  EXPECT_EQ(log_.Count("Enqueueing response"), 0);
}

// A producer that throws, or an agent that is gone, still answers.
TEST_F(HttpServerTest, FailedProducersAreAnsweredNotFound) {
  StartServer();
  const fsemu::RequestContext context;
  const XmlCurlForm forms[] = {xmlcurl::SofiaConf(context), xmlcurl::AclConf(context),
                               xmlcurl::Gateways(context, "external"), xmlcurl::Dialplan(context, {}),
                               xmlcurl::UserCall(context, "1002", "127.0.0.1")};
  docs_->FailWith("producer exploded");
  for (const XmlCurlForm& form : forms) {
    const fsemu::HttpResponse response = Post(form);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, HttpServer::NotFoundDocument());
  }
  EXPECT_GE(log_.Count("producer exploded"), 5);

  docs_.reset();  // the agent is gone
  for (const XmlCurlForm& form : forms) {
    const fsemu::HttpResponse response = Post(form);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, HttpServer::NotFoundDocument());
  }
}

// Peers outside "http_allow" are dropped before a byte is read, with one
// log line per peer however often it tries.
TEST_F(HttpServerTest, RefusesPeersOutsideTheAllowList) {
  StartServer(" 127.0.0.2 , 10.0.0.0/8, not-an-address, 127.0.0.3/40");
  EXPECT_EQ(log_.Count("\"not-an-address\" is neither an address nor a CIDR"), 1);
  EXPECT_EQ(log_.Count("\"127.0.0.3/40\" is neither an address nor a CIDR"), 1);

  const std::string request = http_test::PostText("section=configuration&key_value=sofia.conf");
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(Raw(request, "127.0.0.1"), "");
  EXPECT_EQ(Raw(request, "127.0.0.3"), "");
  EXPECT_EQ(log_.Count("refused a connection from 127.0.0.1"), 1);
  EXPECT_EQ(log_.Count("refused a connection from 127.0.0.3"), 1);

  clock_.SetManual(true);
  clock_.Advance(std::chrono::minutes(2));
  EXPECT_EQ(Raw(request, "127.0.0.1"), "");
  EXPECT_EQ(log_.Count("refused a connection from 127.0.0.1"), 2);

  EXPECT_EQ(http_test::StatusOf(Raw(request, "127.0.0.2")), 200);
  EXPECT_EQ(ProducerCalls(), std::vector<std::string>{"SofiaConfig"});
}

// A body larger than FreeSWITCH ever sends is refused with 413, whether it
// announces its length or streams in chunks; nothing reaches a producer.
TEST_F(HttpServerTest, RefusesBodiesOverTheLimit) {
  clock_.SetManual(true);  // however long sending takes, no deadline cuts it short
  StartServer();
  const std::string tooLong = std::to_string(HttpServer::kMaxBodyBytes + 1);
  RawConnection announced(port_);
  announced.Send(
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      tooLong + "\r\n\r\nsection=configuration");
  const std::string first = announced.ReadAll();
  EXPECT_EQ(http_test::StatusOf(first), 413) << first;
  EXPECT_EQ(http_test::BodyOf(first), HttpServer::ErrorPage("413 - Content Too Large"));

  RawConnection chunked(port_);
  chunked.Send(
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  const std::string chunk(64 * 1024, 'a');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  ASSERT_TRUE(chunked.Send("13\r\nsection=dialplan&x=\r\n"));
  for (std::size_t sent = 0; sent <= HttpServer::kMaxBodyBytes; sent += chunk.size()) {
    ASSERT_TRUE(chunked.Send(size + chunk + "\r\n"));
  }
  chunked.Send("0\r\n\r\n");
  const std::string second = chunked.ReadAll();
  EXPECT_EQ(http_test::StatusOf(second), 413) << second.substr(0, 200);
  EXPECT_TRUE(ProducerCalls().empty());
}

// A value cut in two by the network arrives whole.
TEST_F(HttpServerTest, ReassemblesAFieldSplitAcrossReads) {
  clock_.SetManual(true);  // however long the wait between the pieces
  StartServer();
  const std::string head = "section=directory&purpose=gateways&profile=comm";
  const std::string tail = "server&hostname=vm";
  RawConnection connection(port_);
  connection.Send(
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(head.size() + tail.size()) + "\r\n\r\n" + head);
  // The server has taken in the first piece before the second is sent.
  ASSERT_TRUE(log_.WaitFor("[data: " + head + "]"));
  connection.Send(tail);
  const std::string response = connection.ReadAll();
  EXPECT_EQ(http_test::StatusOf(response), 200) << response;
  EXPECT_EQ(http_test::BodyOf(response), kDeclaration + "<gateways profile=\"commserver\"/>");
  EXPECT_EQ(ProducerCalls(), std::vector<std::string>{"Gateways commserver"});
}

// Values and names around and far beyond the form parser's buffer arrive
// whole (a dialplan lookup carries the SDP in one value).
TEST_F(HttpServerTest, LongValuesAndNamesArriveWhole) {
  StartServer();
  std::vector<std::string> expected;
  for (std::size_t size : {1u, 255u, 2047u, 2048u, 2049u, 4096u, 70000u}) {
    std::string value(size, 'v');
    value[size / 2] = ' ';  // encoded as %20 on the wire, decoded across any cut
    XmlCurlForm form;
    form.Add("section", "directory");
    form.Add("purpose", "gateways");
    form.Add(std::string(std::min<std::size_t>(size, 1000), 'n'), "x");
    form.Add("profile", value);
    const fsemu::HttpResponse response = Post(form);
    EXPECT_EQ(response.status, 200) << size;
    expected.push_back("Gateways " + value);
  }
  EXPECT_EQ(ProducerCalls(), expected);
}

// Many FreeSWITCH threads at once, each on a new connection.
TEST_F(HttpServerTest, AnswersManyClientsAtOnce) {
  StartServer();
  const fsemu::RequestContext context;
  const std::pair<XmlCurlForm, std::string> requests[] = {
      {xmlcurl::SofiaConf(context), kDeclaration + "<sofia/>"},
      {xmlcurl::AclConf(context), kDeclaration + "<acl/>"},
      {xmlcurl::Gateways(context, "internal"), kDeclaration + "<gateways profile=\"internal\"/>"},
      {xmlcurl::Dialplan(context, {}), "<dialplan snapshot=\"\"/>"},
      {xmlcurl::NetworkList(context, "127.0.0.1"), HttpServer::NotFoundDocument()},
  };
  constexpr int kClients = 16;
  constexpr int kRequestsEach = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      for (int i = 0; i < kRequestsEach; ++i) {
        const auto& [form, expected] = requests[(client + i) % std::size(requests)];
        const fsemu::HttpResponse response = Post(form);
        if (response.status != 200 || response.body != expected) ++wrong;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(server_->suspended_count(), 0u);
}

// What is not an HTTP request line is answered 400 as soon as that is
// certain, not left to idle until a time-out; a sound line that arrives in
// pieces is waited for.
TEST_F(HttpServerTest, AnswersWhatIsNotHttpWith400AtOnce) {
  StartServer();
  const std::string answer = HttpServer::BadRequestAnswer();
  const std::string garbage[] = {
      "GARBAGE\r\n\r\n",
      "GARBAGE\n",
      std::string("\0\0\0\r\n\r\n", 7),
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS client hello, no line end
      "\r\n\r\n\r\nPOST / HTTP/1.1\r\n\r\n",           // more empty lines than allowed
      "POST /\x01 HTTP/1.1\r\n\r\n",
      "POST  / HTTP/1.1\r\n\r\n",
      "POST / HTTP/1.1x\r\n\r\n",
      "post / http/1.1\r\n\r\n",
      "HELLO WORLD\r\n\r\n",
  };
  for (const std::string& request : garbage) {
    SCOPED_TRACE(qv_videointercom::PrintableText(request));
    const std::string response = Raw(request);
    EXPECT_EQ(response, answer);
  }
  EXPECT_EQ(http_test::StatusOf(answer), 400);
  EXPECT_EQ(http_test::BodyOf(answer), HttpServer::ErrorPage("400 - Bad Request"));
  EXPECT_GE(log_.Count("not an HTTP request line"), 1);

  // A sound line in pieces, after an empty line, is served.
  const std::string body = "section=configuration&key_value=sofia.conf";
  RawConnection pieces(port_);
  pieces.Send("\r\nPO");
  ASSERT_TRUE(WaitUntil([&] { return server_->unfinished_count() == 1; }));
  pieces.Send(http_test::PostText(body).substr(2));
  const std::string served = pieces.ReadAll();
  EXPECT_EQ(http_test::StatusOf(served), 200) << served;
  EXPECT_TRUE(ProducerCalls() == std::vector<std::string>{"SofiaConfig"});
}

// Framing libmicrohttpd would let through: a second Content-Length (which
// another reader could take for the length) and a NUL byte, raw or encoded,
// which would cut a value short where it is read.
TEST_F(HttpServerTest, RefusesDuplicateLengthsAndNulBytesWith400) {
  StartServer();
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string sofia = "section=configuration&key_value=sofia.conf";
  const struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"two lengths",
       "POST / HTTP/1.1\r\nHost: x\r\n" + form + "Content-Length: 42\r\nContent-Length: 7\r\n\r\n" + sofia},
      {"the same length twice",
       "POST / HTTP/1.1\r\nHost: x\r\n" + form + "Content-Length: 42\r\ncontent-length: 42\r\n\r\n" + sofia},
      {"an encoded NUL in a value",
       http_test::PostText("section=directory&action=sip_auth&user=kitchen%00x&domain=d")},
      {"an encoded NUL at a value's end", http_test::PostText(sofia + "%00")},
      {"an encoded NUL in a name", http_test::PostText("section%00x=dialplan&" + sofia)},
      {"a raw NUL", http_test::PostText(std::string("section=directory&action=sip_auth&user=kitchen") + '\0' +
                                        "x&domain=d")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string response = Raw(c.request);
    EXPECT_EQ(http_test::StatusOf(response), 400) << response;
    EXPECT_EQ(http_test::BodyOf(response), HttpServer::ErrorPage("400 - Bad Request"));
  }
  EXPECT_TRUE(ProducerCalls().empty());
  // Other bytes below a blank are values like any other.
  EXPECT_EQ(http_test::StatusOf(Raw(http_test::PostText(sofia + "&x=%01"))), 200);
}

// The NUL check over a body in two pieces, cut at every place.
TEST(HttpServerHoldsNul, FindsANulWhereverTheBodyIsCut) {
  const struct {
    std::string body;
    bool nul;
  } cases[] = {
      {"", false},           {"a=b&c=d", false},     {"a=%00", true},  {"%00", true},
      {"a=%0%00", true},     {"a=%%00", true},       {"a=%000", true}, {"a=%0a0", false},
      {"a=%01%20%0", false}, {"%", false},           {"%0", false},    {std::string("a\0b", 3), true},
      {"x%2500", false},     {"%A0%0A%00%0a", true},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
      int progress = 0;
      const bool first = qv_videointercom::HoldsNul(c.body.data(), cut, progress);
      const bool second = qv_videointercom::HoldsNul(c.body.data() + cut, c.body.size() - cut, progress);
      EXPECT_EQ(first || second, c.nul) << '"' << c.body << "\" cut at " << cut;
    }
  }
}

// A form the parser gives up on (a name longer than it holds, without "="),
// then the rest a byte at a time, again and again: one line for each peer,
// and a minute later one more that counts those held back.
TEST_F(HttpServerTest, AMalformedFormIsLoggedOnceAMinutePerPeer) {
  clock_.SetManual(true);
  StartServer();
  const std::string name(40 * 1024, 'n');
  constexpr std::size_t kTrickled = 20;
  // What the server has taken in of the bodies, by its trace lines.
  const std::string taken = "HttpServer::handle_request_callback: Handling incoming request [data: ";
  std::size_t sent = 0;
  const auto allTaken = [&] {
    std::size_t bytes = 0;
    for (const std::string& line : log_.Lines()) {
      if (line.rfind(taken, 0) == 0) bytes += line.size() - taken.size() - 1;
    }
    return bytes == sent;
  };
  auto postFrom = [&](const std::string& source) {
    RawConnection connection(port_, source);
    connection.Send(
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(name.size() + kTrickled) + "\r\n\r\n" + name);
    sent += name.size();
    for (std::size_t i = 0; i < kTrickled; ++i) {
      // Each byte is taken in on its own.
      EXPECT_TRUE(WaitUntil(allTaken));
      connection.Send("n");
      ++sent;
    }
    return http_test::StatusOf(connection.ReadAll());
  };
  EXPECT_EQ(postFrom("127.0.0.1"), 200);
  EXPECT_EQ(postFrom("127.0.0.1"), 200);
  EXPECT_EQ(postFrom("127.0.0.2"), 200);
  EXPECT_EQ(log_.Count("malformed form data"), 2);

  clock_.Advance(std::chrono::minutes(2));
  EXPECT_EQ(postFrom("127.0.0.1"), 200);
  EXPECT_EQ(log_.Count("malformed form data (1 more like it held back)"), 1);
  EXPECT_EQ(log_.Count("malformed form data"), 3);
  EXPECT_TRUE(ProducerCalls().empty());
}

// Connections that have not sent a whole request line make way at once for
// a new one when their address, or the server, is at its limit: the oldest
// first, whoever opened it.
TEST_F(HttpServerTest, ConnectionsWithoutARequestLineMakeWayAtOnce) {
  clock_.SetManual(true);  // nobody gets room by waiting
  struct Case {
    const char* name;
    unsigned perAddress;
    unsigned total;
    std::vector<const char*> sources;
  } cases[] = {
      {"its address at its limit", 3, 16, {"127.0.0.1", "127.0.0.1", "127.0.0.1"}},
      {"the server at its limit", 3, 4, {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"}},
  };
  const fsemu::RequestContext context;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServerGate::Limits limits;
    limits.perAddress = c.perAddress;
    limits.total = c.total;
    StartServer("", true, limits);
    // In turn: nothing sent, part of a request line.
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (const char* source : c.sources) {
      waiting.push_back(std::make_unique<RawConnection>(port_, source));
      if (waiting.size() % 2 == 0) waiting.back()->Send("POST / HT");
      ASSERT_TRUE(WaitUntil([&] { return server_->connection_count() == waiting.size(); }));
    }
    for (std::size_t gone = 1; gone <= 2; ++gone) {
      const fsemu::HttpResponse response = Post(xmlcurl::SofiaConf(context));
      EXPECT_EQ(response.status, 200) << response.error;
      EXPECT_TRUE(WaitUntil([&] { return waiting[gone - 1]->Closed(); })) << gone;
      for (std::size_t i = gone; i < waiting.size(); ++i) EXPECT_FALSE(waiting[i]->Closed()) << i;
      // Once the lookup's own connection is gone, its place is taken again:
      // the next lookup must make room too.
      const auto othersOnly = [&] { return server_->connection_count() == waiting.size() - gone; };
      ASSERT_TRUE(WaitUntil(othersOnly));
      waiting.push_back(std::make_unique<RawConnection>(port_, c.sources.front()));
      ASSERT_TRUE(WaitUntil(othersOnly));
    }
    server_->stop();
    queue_.Stop();
  }
}

// A connection that has sent its request line is libmicrohttpd's: one that
// dawdles over the rest makes room only after a second. Until then its
// address gets no more, while others are served.
TEST_F(HttpServerTest, LimitsConnectionsPerAddress) {
  clock_.SetManual(true);
  HttpServerGate::Limits limits;
  limits.perAddress = 3;
  limits.total = 16;
  StartServer("", true, limits);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (std::size_t i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_, "127.0.0.2"));
    slow.back()->Send("POST / HTTP/1.1\r\nHost: x\r\n");
    ASSERT_TRUE(WaitUntil([&] { return server_->unfinished_count() == i + 1; }));
    clock_.Advance(std::chrono::milliseconds(1));
  }
  const std::string sofia = http_test::PostText("section=configuration&key_value=sofia.conf");
  EXPECT_EQ(Raw(sofia, "127.0.0.2"), "");
  EXPECT_EQ(log_.Count("refused a connection from 127.0.0.2: it has 3 open"), 1);
  EXPECT_EQ(http_test::StatusOf(Raw(sofia, "127.0.0.1")), 200);

  clock_.Advance(std::chrono::seconds(2));
  EXPECT_EQ(http_test::StatusOf(Raw(sofia, "127.0.0.2")), 200);
  EXPECT_EQ(slow.front()->ReadAll(), "");  // the oldest made room
  EXPECT_TRUE(WaitUntil([&] { return server_->connection_count() == 2; }));
}

// A thousand connections from FreeSWITCH's own address that send nothing,
// or a request line a byte at a time, each opened again as soon as it is
// closed: every lookup FreeSWITCH makes meanwhile is answered.
TEST_F(HttpServerTest, LookupsAreAnsweredThroughAThousandIdleConnectionsFromTheirAddress) {
  RaiseDescriptorLimit();
  clock_.SetManual(true);  // no deadline closes them: only making way does
  StartServer();
  std::atomic<bool> flooding{true};
  std::atomic<std::size_t> reopened{0};
  std::thread flood([&] {
    constexpr std::size_t kConnections = 1000;
    std::vector<pollfd> connections(kConnections);
    std::vector<std::size_t> sent(kConnections, 0);
    const std::string line = "POST /" + std::string(4096, 'a');  // never a whole request line
    auto open = [&](std::size_t i) {
      connections[i] = {http_test::ConnectFrom(port_, "", /*nonBlocking=*/true), POLLIN | POLLRDHUP, 0};
      sent[i] = 0;
    };
    for (std::size_t i = 0; i < kConnections; ++i) open(i);
    while (flooding) {
      ::poll(connections.data(), connections.size(), 1);
      for (std::size_t i = 0; i < kConnections; ++i) {
        if (connections[i].fd >= 0 && connections[i].revents == 0) {
          // Every other one trickles its request line.
          if (i % 2 == 1 && sent[i] < line.size()) {
            sent[i] += ::send(connections[i].fd, &line[sent[i]], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
          }
          continue;
        }
        ::close(connections[i].fd);
        open(i);
        ++reopened;
      }
    }
    for (const pollfd& connection : connections) ::close(connection.fd);
  });
  // The address is at its limit, and connections have made way already.
  const auto limits = HttpServerGate::DefaultLimits();
  EXPECT_TRUE(WaitUntil([&] { return server_->connection_count() >= limits.perAddress && reopened > 0; }));

  const fsemu::RequestContext context;
  const std::pair<XmlCurlForm, std::string> lookups[] = {
      {xmlcurl::SofiaConf(context), kDeclaration + "<sofia/>"},
      {xmlcurl::Gateways(context, "internal"), kDeclaration + "<gateways profile=\"internal\"/>"},
      {xmlcurl::Dialplan(context, {}), "<dialplan snapshot=\"\"/>"},
  };
  // A lookup waits its turn in the backlog behind the connections opened
  // again: however long that takes on a slow machine, it must be answered.
  const fsemu::XmlCurlClient freeswitch("http://127.0.0.1:" + std::to_string(port_) + "/", 120000);
  constexpr int kClients = 4;
  constexpr int kLookupsEach = 10;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      for (int i = 0; i < kLookupsEach; ++i) {
        const auto& [form, expected] = lookups[(client + i) % std::size(lookups)];
        const fsemu::HttpResponse response = freeswitch.Post(form);
        if (response.status != 200 || response.body != expected) ++failed;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  flooding = false;
  flood.join();
  EXPECT_EQ(failed, 0);
}

// Receiving a request has one deadline from its first byte, however often a
// byte arrives; before the first byte the wait is the idle time-out's. A
// request that has arrived and waits for its answer is not cut.
TEST_F(HttpServerTest, ClosesRequestsThatMissTheirDeadline) {
  clock_.SetManual(true);
  HttpServerGate::Limits limits;
  limits.requestDeadline = std::chrono::seconds(5);
  limits.firstByteDeadline = std::chrono::seconds(10);
  StartServer("", /*threadedQueue=*/false, limits);
  const fsemu::RequestContext context;
  auto waiting = std::async(std::launch::async, [&] { return Post(xmlcurl::SofiaConf(context)); });
  ASSERT_TRUE(WaitUntil([&] { return server_->suspended_count() == 1; }));

  RawConnection inLine(port_);  // still in its request line
  inLine.Send("POST /a");
  RawConnection inHeaders(port_);  // line done, headers under way
  inHeaders.Send("POST / HTTP/1.1\r\nHost: x\r\n");
  RawConnection silent(port_);
  ASSERT_TRUE(
      WaitUntil([&] { return server_->unfinished_count() == 2 && server_->connection_count() == 4; }));
  for (int second = 0; second < 4; ++second) {
    clock_.Advance(std::chrono::seconds(1));
    inLine.Send("a");
    inHeaders.Send("X");
  }
  clock_.Advance(std::chrono::seconds(1));
  server_->check_deadlines();
  EXPECT_EQ(inLine.ReadAll(), "");
  EXPECT_EQ(inHeaders.ReadAll(), "");
  ASSERT_TRUE(WaitUntil([&] { return server_->connection_count() == 2; }));

  clock_.Advance(std::chrono::seconds(5));
  server_->check_deadlines();
  EXPECT_EQ(silent.ReadAll(), "");
  EXPECT_EQ(log_.Count("no whole request within 5 s"), 1);  // once a minute per peer

  while (waiting.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    queue_.Context().restart();
    queue_.Context().poll();
  }
  EXPECT_EQ(waiting.get().body, kDeclaration + "<sofia/>");
}

// Slow requests from every side fill the server: a new connection waits in
// the backlog, not refused, until one of them has dawdled long enough to
// make room for it.
TEST_F(HttpServerTest, ALookupGetsInWhenSlowConnectionsFillTheServer) {
  clock_.SetManual(true);
  HttpServerGate::Limits limits;
  limits.perAddress = 4;
  limits.total = 8;
  StartServer("", true, limits);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
    for (int i = 0; i < 4; ++i) {
      slow.push_back(std::make_unique<RawConnection>(port_, source));
      slow.back()->Send("POST / HTTP/1.1\r\nHo");
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return server_->unfinished_count() == 8; }));
  auto lookup =
      std::async(std::launch::async, [&] { return Post(xmlcurl::SofiaConf(fsemu::RequestContext())); });
  EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  clock_.Advance(std::chrono::seconds(2));  // within the deadline
  server_->check_deadlines();
  const fsemu::HttpResponse response = lookup.get();
  EXPECT_EQ(response.status, 200) << response.error;
  EXPECT_TRUE(WaitUntil([&] { return server_->connection_count() == 7; }));
}

// Two thousand connections at once from one peer: it gets its share, the
// rest is refused, nothing is left behind, and FreeSWITCH is served all along.
TEST_F(HttpServerTest, TwoThousandConnectionsFromOnePeer) {
  const int kConnections = static_cast<int>(std::min<rlim_t>(2000, RaiseDescriptorLimit() / 2));
  clock_.SetManual(true);  // however long opening them takes
  StartServer();
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < kConnections; ++i) flood.push_back(std::make_unique<RawConnection>(port_, "127.0.0.2"));
  const auto limits = HttpServerGate::DefaultLimits();
  ASSERT_TRUE(WaitUntil([&] { return server_->connection_count() == limits.perAddress; }));
  EXPECT_EQ(Post(xmlcurl::SofiaConf(fsemu::RequestContext())).status, 200);
  flood.clear();
  EXPECT_TRUE(WaitUntil([&] { return server_->connection_count() == 0; }));
}

}  // namespace
