#pragma once
// A small cloud over HTTPS for tests and demos: locator, authentication,
// account and storage services on one libmicrohttpd server. It asks every client
// for a certificate by the cloud's authority and records each request.
// Switches make it fail (an HTTP status, answers that are not JSON or not
// ours, held or slow answers) and choose the URLs it hands out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakecloud/TestPki.h"

struct MHD_Daemon;

namespace fakecloud {

struct Request {
  std::string method;
  std::string path;
  std::string bearer;  // the token presented, empty for none
  std::string appKey;  // of a token request
  std::string record;  // the "record" argument of a search
  std::string userAgent;
  std::vector<std::string> headerNames;  // every header, in order
  bool clientCertified = false;          // a client certificate by the cloud's authority
};

class FakeCloud {
 public:
  // What an endpoint answers instead of its own record (its status stays).
  enum class Body {
    kNormal,
    kDeepArrays,   // [ 1,200 times, then ] as often
    kDeepObjects,  // 1,100 objects, each the only member of the one around it
    kHuge,         // a 1 MiB record
    kWrongTypes,   // the record with each member of another JSON type
  };
  // "normal", "deep-arrays", "deep-objects", "huge", "wrong-types"; false
  // for another name.
  static bool BodyFromName(const std::string& name, Body& body);

  // |foreignServer|: present the other authority's server certificate.
  explicit FakeCloud(TestPki pki, bool foreignServer = false);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Listens on 127.0.0.1 (|port| 0: any free port).
  bool Start(std::string& error, std::uint16_t port = 0);
  void Stop();
  std::uint16_t Port() const { return port_; }
  std::string BaseUrl() const;     // https://127.0.0.1:PORT
  std::string LocatorUrl() const;  // BaseUrl() + "/locator"

  // Answers of "locator", "auth", "account", "storage" or "upload" with
  // |status| and an error record (0: answer normally).
  void FailWith(const std::string& endpoint, int status);
  // The next answers of |endpoint| take these statuses in turn (0: answer
  // normally); after the last, FailWith's. FailWith ends a script.
  void ScriptStatuses(const std::string& endpoint, const std::vector<int>& statuses);
  // Every answer is 200 with a body that is not JSON.
  void SetWrongJson(bool wrong);
  // The answers of "locator", "auth", "account", "storage" or "upload".
  void SetBody(const std::string& endpoint, Body body);
  // The URL located for a service ("SIP", "SIP-TLS", …).
  void SetServiceUrl(const std::string& service, const std::string& url);
  // The text of every token and secret issued (empty: "token-N" and
  // "secret-N", numbered).
  void SetTokenText(const std::string& token, const std::string& secret = "");
  // Issued tokens: issue time (0: the time of the request) and lifetime.
  void SetTokenTimes(std::int64_t issuedAt, std::int64_t lifetime);
  // The top locator answers "ACCOUNT" with a "PROXY" to a second locator.
  void SetAccountProxy(bool proxy);
  // Searches answer |count| items (-1: the stored record's attachment).
  void SetSearchItems(int count);
  // The bytes uploaded for an attachment id (empty when none).
  std::string Uploaded(const std::string& attachmentId) const;
  // Every answer waits this long first.
  void SetDelay(std::chrono::milliseconds delay);
  // The first token answer waits this long (after the delay of every answer).
  void SetFirstTokenDelay(std::chrono::milliseconds delay);
  // Answer bodies come one byte every |gap| (0: at once).
  void SetTrickle(std::chrono::milliseconds gap);
  // While held, answers wait until Release() (or Stop()).
  void Hold();
  void Release();
  // Waits (real time, bounded) until |count| requests are held.
  bool WaitForHeld(int count, std::chrono::milliseconds timeout);

  // The latest requests, oldest first.
  std::vector<Request> Requests() const;
  // Requests whose path ends with |suffix|.
  int Count(const std::string& suffix) const;
  void ClearRequests();

 private:
  struct Answer {
    unsigned status;
    std::string body;
    const char* contentType = "application/json";
  };
  friend struct Callbacks;
  Answer Handle(Request& request, const std::string& body);
  Answer Locate(const Request& request, const std::string& service);
  Answer IssueToken(Request& request, const std::string& body);
  Answer Account(const Request& request);
  Answer Store(const Request& request, const std::string& body);
  Answer Search(const Request& request);
  Answer Download(const Request& request, const std::string& attachmentId);
  Answer Upload(const std::string& attachmentId, const std::string& body);
  bool KnownToken(const Request& request) const;  // under mutex_
  // The status |endpoint| is to fail with (0: none); takes a scripted one.
  int FailureStatus(const std::string& endpoint);  // under mutex_
  void WaitWhileHeld(const std::string& endpoint);
  // Sleeps |span|; false when the cloud stops meanwhile.
  bool Pause(std::chrono::milliseconds span);
  std::chrono::milliseconds Trickle() const;

  TestPki pki_;
  bool foreign_server_;
  std::string key_, cert_, trust_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<std::uint16_t> port_{0};  // set once the server threads run

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> failures_;
  std::map<std::string, std::deque<int>> scripts_;
  bool wrong_json_ = false;
  std::map<std::string, Body> bodies_;
  std::map<std::string, std::string> service_urls_;
  std::int64_t issued_at_ = 0;
  std::int64_t lifetime_ = 86400;
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds first_token_delay_{0};
  bool token_answered_ = false;  // a token request got past its delays
  std::chrono::milliseconds trickle_{0};
  bool holding_ = false;
  bool stopping_ = false;
  int held_ = 0;
  int tokens_issued_ = 0;
  std::string token_text_;
  std::string secret_text_;
  std::deque<std::string> tokens_;  // the latest issued, oldest first
  bool account_proxy_ = false;
  int search_items_ = -1;
  int records_ = 0;
  std::map<std::string, std::string> uploads_;  // attachment id -> bytes, a few
  std::deque<Request> requests_;                // the latest kRequestsKept
};

}  // namespace fakecloud
