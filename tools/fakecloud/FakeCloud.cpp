/*
 * Imitates a cloud service over HTTPS on loopback with libmicrohttpd and GnuTLS: a service
 * locator, token issue, account lookup, record storage, attachment upload and download.
 * Callbacks::OnRequest gathers each request's body in a per-connection Exchange, builds a Request
 * and passes it to Handle. Handle waits out delays and holds, routes by method and path to one
 * handler, logs the request and reshapes the body as the switches ask. The handlers share tokens,
 * uploads, counters and scripted failures under mutex_. The changed_ condition variable wakes held
 * or delayed threads on Release and Stop, and also ends trickled answers that pause byte by byte.
 */
#include "fakecloud/FakeCloud.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include <gnutls/gnutls.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <microhttpd.h>

namespace fakecloud {
namespace {

// Largest request body accepted on any path outside /upload/; a larger one gets 413.
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxUpload = 32 * 1024 * 1024;
// Once more than 32 attachments are stored, an older one is dropped for each new id.
constexpr std::size_t kUploadsKept = 32;  // more than the agent uploads at once
// Only the newest 64 tokens are honoured: after 65 have been issued, the first one gets 401.
constexpr std::size_t kTokensKept = 64;
constexpr std::size_t kRequestsKept = 1024;
const std::string kServicesPath = "/v1/services/";
const std::string kTokenPath = "/auth/v1/token";
const std::string kAccountPath = "/account/v1/rest/accounts/current";
const std::string kRecordsPath = "/storage/v1/records";
const std::string kSearchPath = "/storage/v1/resources/attachment";
const std::string kDownloadPrefix = "/storage/v1/resources/attachment/";
const std::string kDownloadSuffix = "/download";
const std::string kUploadPrefix = "/upload/";
const std::string kFilesPrefix = "/files/";

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The service named in a lookup at the locator or at its proxy; empty for
// other paths.
std::string ServiceOf(const std::string& path) {
  // For example, "/locator-proxy/v1/services/ACCOUNT" gives "ACCOUNT". "/locator/v1/services/"
  // gives an empty name, which counts as no lookup. The '-' after "/locator" keeps proxy paths
  // from matching the plain locator prefix.
  for (const std::string locator : {"/locator", "/locator-proxy"}) {
    if (StartsWith(path, locator + kServicesPath)) return path.substr(locator.size() + kServicesPath.size());
  }
  return std::string();
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A missing or unreadable file yields an empty string, which Start treats as failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// With no indentation, the record is written without line breaks.
std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// The endpoint a request is for, as the switches name it; empty for none.
std::string EndpointOf(const std::string& method, const std::string& path) {
  if (method == "GET" && !ServiceOf(path).empty()) return "locator";
  if (method == "POST" && path == kTokenPath) return "auth";
  if (method == "GET" && path == kAccountPath) return "account";
  if (method == "PUT" && StartsWith(path, kUploadPrefix)) return "upload";
  if (path == kRecordsPath || path == kSearchPath || StartsWith(path, kDownloadPrefix)) return "storage";
  return std::string();
}

// The record with every member of the other kind: text becomes a number,
// anything else text.
std::string WrongTypes(const std::string& normal) {
  // For example, {"url":"x","n":3} becomes {"n":"7","url":7}. Input that does not parse, or is not
  // an object, is returned unchanged.
  Json::Value record;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(normal.data(), normal.data() + normal.size(), &record, nullptr) || !record.isObject())
    return normal;
  for (const std::string& name : record.getMemberNames()) {
    record[name] = record[name].isString() ? Json::Value(7) : Json::Value("7");
  }
  return Compact(record);
}

// These produce 1200 nested arrays, 1100 nested objects (1099 "a" wrappers around an empty
// object), or a string member of 1 MiB.
std::string Shaped(FakeCloud::Body body, const std::string& normal) {
  switch (body) {
    case FakeCloud::Body::kNormal:
      break;
    case FakeCloud::Body::kDeepArrays:
      return std::string(1200, '[') + std::string(1200, ']');
    case FakeCloud::Body::kDeepObjects: {
      std::string text;
      for (int i = 0; i < 1099; ++i) text += "{\"a\":";
      return text + "{}" + std::string(1099, '}');
    }
    case FakeCloud::Body::kHuge:
      return "{\"pad\": \"" + std::string(1024 * 1024, 'x') + "\"}";
    case FakeCloud::Body::kWrongTypes:
      return WrongTypes(normal);
  }
  return normal;
}

std::string ErrorRecord(int status, const std::string& message) {
  Json::Value record;
  record["code"] = status;
  record["message"] = message;
  return Compact(record);
}

// An absent header gives an empty string.
std::string Header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

// A certificate the client presented and the cloud's authority signed.
bool ClientCertified(MHD_Connection* connection) {
  // Succeeds only if the TLS session has a peer certificate that GnuTLS verifies against the trust
  // list Start loads from the authority's certificate with no status flags set. A missing
  // certificate makes the verify call fail.
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (!info || !info->tls_session) return false;
  auto session = static_cast<gnutls_session_t>(info->tls_session);
  unsigned status = 0;
  return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
}

// Returning MHD_YES continues the walk over every header; a repeated header is recorded once for
// each occurrence.
MHD_Result AddHeaderName(void* names, MHD_ValueKind, const char* name, const char*) {
  static_cast<std::vector<std::string>*>(names)->emplace_back(name);
  return MHD_YES;
}

// Per-request state kept in libmicrohttpd's state pointer from the first callback until
// OnCompleted deletes it.
struct Exchange {
  std::string body;
  bool tooLarge = false;
};

// An answer's body handed out one byte at a time.
struct Trickled {
  // Its own copy of the body, because the Answer it came from is gone before the bytes are sent.
  std::string body;
  std::chrono::milliseconds gap;
  // Used for Pause, so that Stop can end a trickle early.
  FakeCloud* cloud;
};

}  // namespace

struct Callbacks {
  // Called three ways for each request: the first call creates the Exchange, calls with data
  // append body chunks, and the final call, with no data, answers.
  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                              const char*, const char* uploadData, std::size_t* uploadSize, void** state) {
    auto* exchange = static_cast<Exchange*>(*state);
    if (!exchange) {
      *state = new Exchange;
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      // For example, a PUT to /upload/attachment-1 may carry 32 MiB, but a 70 KiB POST elsewhere
      // is too large. Once a body is flagged too large, later chunks are still consumed but
      // dropped, and the 413 goes out after the whole body has arrived.
      const std::size_t limit = StartsWith(url, kUploadPrefix) ? kMaxUpload : kMaxBody;
      if (exchange->body.size() + *uploadSize > limit) exchange->tooLarge = true;
      if (!exchange->tooLarge) exchange->body.append(uploadData, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    Request request;
    request.method = method;
    request.path = url;
    request.userAgent = Header(connection, MHD_HTTP_HEADER_USER_AGENT);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &AddHeaderName, &request.headerNames);
    const std::string authorization = Header(connection, MHD_HTTP_HEADER_AUTHORIZATION);
    // "Bearer " is seven characters, so the token starts at offset 7.
    if (authorization.rfind("Bearer ", 0) == 0) request.bearer = authorization.substr(7);
    request.clientCertified = ClientCertified(connection);
    // The record query argument is what Search uses to find the attachment.
    if (const char* record = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "record"))
      request.record = record;

    // A body that was too large never reaches Handle, so it is neither delayed, held nor logged.
    FakeCloud::Answer answer =
        exchange->tooLarge ? FakeCloud::Answer{MHD_HTTP_CONTENT_TOO_LARGE, ErrorRecord(413, "Too large.")}
                           : static_cast<FakeCloud*>(self)->Handle(request, exchange->body);
    auto* cloud = static_cast<FakeCloud*>(self);
    // With a gap set, the body goes out through a callback that allows one byte per call.
    const std::chrono::milliseconds gap = cloud->Trickle();
    MHD_Response* response =
        gap.count() > 0
            ? MHD_create_response_from_callback(answer.body.size(), 1, &TrickleByte,
                                                new Trickled{answer.body, gap, cloud}, &FreeTrickled)
            : MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType);
    const MHD_Result result = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return result;
  }

  // Sends one byte per call after waiting one gap; a 10-byte body with a 100 ms gap takes about a
  // second. When Stop interrupts the wait, the connection ends with an error.
  static ssize_t TrickleByte(void* context, std::uint64_t position, char* out, std::size_t) {
    auto* trickled = static_cast<Trickled*>(context);
    if (position >= trickled->body.size()) return MHD_CONTENT_READER_END_OF_STREAM;
    if (!trickled->cloud->Pause(trickled->gap)) return MHD_CONTENT_READER_END_WITH_ERROR;
    *out = trickled->body[position];
    return 1;
  }
  // Runs when libmicrohttpd discards the response, freeing the copy of the body.
  static void FreeTrickled(void* context) { delete static_cast<Trickled*>(context); }

  // Runs for every termination code; deleting a null state does nothing.
  static void OnCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
  }
};

// With foreignServer set, Start serves the PKI's other server key and certificate instead of the
// usual ones.
FakeCloud::FakeCloud(TestPki pki, bool foreignServer)
    : pki_(std::move(pki)), foreign_server_(foreignServer) {}

FakeCloud::~FakeCloud() {
  Stop();
}

// Key, certificate and trust are kept in members so that the text passed to the daemon outlives
// Start.
bool FakeCloud::Start(std::string& error, std::uint16_t port) {
  key_ = ReadFile(foreign_server_ ? pki_.otherServerKey : pki_.serverKey);
  cert_ = ReadFile(foreign_server_ ? pki_.otherServerCert : pki_.serverCert);
  trust_ = ReadFile(pki_.caCert);
  if (key_.empty() || cert_.empty() || trust_.empty()) {
    error = "cannot read the certificates in " + pki_.dir;
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared so that waits and pauses work again after a Stop and a new Start.
    stopping_ = false;
  }
  // A thread per connection: a held answer blocks only its own client.
  daemon_ =
      MHD_start_daemon(MHD_USE_TLS | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, port,
                       nullptr, nullptr, &Callbacks::OnRequest, this, MHD_OPTION_SOCK_ADDR, &address,
                       MHD_OPTION_HTTPS_MEM_KEY, key_.c_str(), MHD_OPTION_HTTPS_MEM_CERT, cert_.c_str(),
                       MHD_OPTION_HTTPS_MEM_TRUST, trust_.c_str(), MHD_OPTION_NOTIFY_COMPLETED,
                       &Callbacks::OnCompleted, this, MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
  if (!daemon_) {
    error = "cannot start the HTTPS server";
    return false;
  }
  port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  return true;
}

// stopping_ is raised and waiters are notified before the daemon stops. Held, delayed or trickling
// handler threads then return at once instead of waiting out their spans while the daemon shuts
// down.
void FakeCloud::Stop() {
  if (!daemon_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

std::string FakeCloud::BaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_.load());
}

std::string FakeCloud::LocatorUrl() const {
  return BaseUrl() + "/locator";
}

// Status 0 means answer normally. Any script for the endpoint is dropped so that the fixed status
// applies at once.
void FakeCloud::FailWith(const std::string& endpoint, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[endpoint] = status;
  scripts_.erase(endpoint);
}

void FakeCloud::SetWrongJson(bool wrong) {
  std::lock_guard<std::mutex> lock(mutex_);
  wrong_json_ = wrong;
}

// An unknown name returns false and leaves body untouched.
bool FakeCloud::BodyFromName(const std::string& name, Body& body) {
  static const std::map<std::string, Body> kNames = {{"normal", Body::kNormal},
                                                     {"deep-arrays", Body::kDeepArrays},
                                                     {"deep-objects", Body::kDeepObjects},
                                                     {"huge", Body::kHuge},
                                                     {"wrong-types", Body::kWrongTypes}};
  const auto it = kNames.find(name);
  if (it == kNames.end()) return false;
  body = it->second;
  return true;
}

void FakeCloud::SetBody(const std::string& endpoint, Body body) {
  std::lock_guard<std::mutex> lock(mutex_);
  bodies_[endpoint] = body;
}

void FakeCloud::SetServiceUrl(const std::string& service, const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  service_urls_[service] = url;
}

// Empty texts fall back to the numbered "token-N" and "secret-N".
void FakeCloud::SetTokenText(const std::string& token, const std::string& secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_text_ = token;
  secret_text_ = secret;
}

// An issuedAt of 0 means the current time at each issue.
void FakeCloud::SetTokenTimes(std::int64_t issuedAt, std::int64_t lifetime) {
  std::lock_guard<std::mutex> lock(mutex_);
  issued_at_ = issuedAt;
  lifetime_ = lifetime;
}

void FakeCloud::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

void FakeCloud::SetFirstTokenDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  first_token_delay_ = delay;
}

void FakeCloud::SetTrickle(std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> lock(mutex_);
  trickle_ = gap;
}

std::chrono::milliseconds FakeCloud::Trickle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trickle_;
}

// Returns true once the full span has passed, and false as soon as Stop raises stopping_.
bool FakeCloud::Pause(std::chrono::milliseconds span) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !changed_.wait_for(lock, span, [&] { return stopping_; });
}

// Replaces any earlier script. Each request to the endpoint consumes one status, then FailWith's
// status applies. For example, FailWith("auth", 500) followed by ScriptStatuses("auth", {503, 0})
// answers 503, then normally, then 500 from then on.
void FakeCloud::ScriptStatuses(const std::string& endpoint, const std::vector<int>& statuses) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[endpoint].assign(statuses.begin(), statuses.end());
}

// Callers must hold mutex_. An endpoint that was never given a failure yields 0.
int FakeCloud::FailureStatus(const std::string& endpoint) {
  auto script = scripts_.find(endpoint);
  if (script == scripts_.end() || script->second.empty()) return failures_[endpoint];
  const int status = script->second.front();
  script->second.pop_front();
  return status;
}

// Requests that arrive after this park in WaitWhileHeld until Release or Stop.
void FakeCloud::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void FakeCloud::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
  }
  changed_.notify_all();
}

// Returns true once at least count requests are parked, and false on timeout.
bool FakeCloud::WaitForHeld(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

std::vector<Request> FakeCloud::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Request>(requests_.begin(), requests_.end());
}

// Counts only among the kept requests, at most 1024, by the end of the path.
int FakeCloud::Count(const std::string& suffix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const auto& request : requests_) {
    const auto& path = request.path;
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      ++count;
  }
  return count;
}

void FakeCloud::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// Runs three waits in order: the general delay, then the first-token delay, and then the hold. The
// first two end early on Stop. Every request that reaches Handle passes through here, including
// /files/ fetches.
void FakeCloud::WaitWhileHeld(const std::string& endpoint) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (delay_.count() > 0) changed_.wait_for(lock, delay_, [&] { return stopping_; });
  // std::exchange sets the flag and returns its old value, so only the first token request in this
  // object's life gets the extra delay.
  if (endpoint == "auth" && !std::exchange(token_answered_, true) && first_token_delay_.count() > 0)
    changed_.wait_for(lock, first_token_delay_, [&] { return stopping_; });
  if (!holding_ || stopping_) return;
  // Notifying after the count rises lets WaitForHeld see each newly parked request.
  ++held_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return !holding_ || stopping_; });
  --held_;
}

// Request is taken by reference because IssueToken records the app key on it before it is logged.
FakeCloud::Answer FakeCloud::Handle(Request& request, const std::string& body) {
  const std::string& path = request.path;
  const std::string endpoint = EndpointOf(request.method, path);
  WaitWhileHeld(endpoint);
  const bool get = request.method == "GET", post = request.method == "POST";
  const std::string service = get ? ServiceOf(path) : std::string();
  Answer answer{MHD_HTTP_NOT_FOUND, ErrorRecord(404, "No such endpoint.")};
  // Any path other than /files/ requires a client certificate, so an unknown path without one gets
  // 403, not 404.
  if (get && StartsWith(path, kFilesPrefix)) {  // what the remote apps fetch: no controller certificate
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = uploads_.find(path.substr(kFilesPrefix.size())); it != uploads_.end())
      answer = {MHD_HTTP_OK, it->second, "image/jpeg"};
  } else if (!request.clientCertified) {
    answer = {MHD_HTTP_FORBIDDEN,
              ErrorRecord(403, "A client certificate by the cloud's authority is required.")};
  } else if (!service.empty()) {
    answer = Locate(request, service);
  } else if (post && path == kTokenPath) {
    answer = IssueToken(request, body);
  } else if (get && path == kAccountPath) {
    answer = Account(request);
  } else if (post && path == kRecordsPath) {
    answer = Store(request, body);
  } else if (get && path == kSearchPath) {
    answer = Search(request);
  } else if (get && StartsWith(path, kDownloadPrefix) && EndsWith(path, kDownloadSuffix)) {
    // For example, "/storage/v1/resources/attachment/attachment-3/download" gives "attachment-3".
    answer = Download(request, path.substr(kDownloadPrefix.size(),
                                           path.size() - kDownloadPrefix.size() - kDownloadSuffix.size()));
  } else if (request.method == "PUT" && StartsWith(path, kUploadPrefix)) {
    answer = Upload(path.substr(kUploadPrefix.size()), body);
  }
  // Requests are logged after they are answered, and even when they are refused or failed.
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  if (requests_.size() > kRequestsKept) requests_.pop_front();
  // Only successful JSON answers are corrupted. Body shaping then runs by endpoint, whatever the
  // status; a wrong-types shape leaves the corrupted text unchanged because it does not parse.
  if (wrong_json_ && answer.status == MHD_HTTP_OK && answer.contentType == std::string("application/json"))
    answer.body = "{\"url\": <not json";
  if (const auto it = bodies_.find(endpoint); it != bodies_.end())
    answer.body = Shaped(it->second, answer.body);
  return answer;
}

// A scripted failure is checked before the token, and AUTHENTICATION is the only service that
// needs no bearer token.
FakeCloud::Answer FakeCloud::Locate(const Request& request, const std::string& service) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (int status = FailureStatus("locator"); status != 0)
    return {static_cast<unsigned>(status), ErrorRecord(status, "Locator failure.")};
  if (service != "AUTHENTICATION" && !KnownToken(request))
    return {MHD_HTTP_UNAUTHORIZED, ErrorRecord(401, "Unknown or missing token.")};
  std::string url, type = service;
  // With the proxy switch on, an account lookup at the locator points to /locator-proxy. The same
  // lookup made there resolves normally, so the chain ends after one hop.
  if (service == "ACCOUNT" && account_proxy_ && StartsWith(request.path, "/locator/")) {
    url = BaseUrl() + "/locator-proxy";
    type = "PROXY";
  } else if (auto it = service_urls_.find(service); it != service_urls_.end()) {
    url = it->second;
  } else if (service == "AUTHENTICATION") {
    url = BaseUrl() + "/auth";
  } else if (service == "SIP") {
    url = "sip://sip.fakecloud.test:5070";
  } else if (service == "SIP-TLS") {
    url = "sips://sip.fakecloud.test:5071";
  } else if (service == "ACCOUNT") {
    url = BaseUrl() + "/account";
  } else {
    return {MHD_HTTP_NOT_FOUND, ErrorRecord(404, "Unknown service " + service + ".")};
  }
  Json::Value record;
  record["type"] = type;
  record["name"] = service;
  record["url"] = url;
  return {MHD_HTTP_OK, Compact(record)};
}

FakeCloud::Answer FakeCloud::IssueToken(Request& request, const std::string& body) {
  Json::Value in;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The body is checked before the lock is taken, so a malformed request gets 400 without
  // consuming a scripted status.
  if (!reader->parse(body.data(), body.data() + body.size(), &in, nullptr) || !in.isObject() ||
      !in["app_key"].isString()) {
    return {MHD_HTTP_BAD_REQUEST, ErrorRecord(400, "Expected {\"app_key\": text}.")};
  }
  request.appKey = in["app_key"].asString();
  std::lock_guard<std::mutex> lock(mutex_);
  if (int status = FailureStatus("auth"); status != 0)
    return {static_cast<unsigned>(status), ErrorRecord(status, "Authentication failure.")};
  // The counter rises only on success, so failed requests leave gaps in no numbers.
  const int n = ++tokens_issued_;
  Json::Value record;
  record["token"] = token_text_.empty() ? "token-" + std::to_string(n) : token_text_;
  record["secret"] = secret_text_.empty() ? "secret-" + std::to_string(n) : secret_text_;
  record["scope"] = request.appKey;
  record["issued_at"] = Json::Int64(issued_at_ != 0 ? issued_at_ : std::time(nullptr));
  record["lifetime"] = Json::Int64(lifetime_);
  // A fixed token text is pushed again on every issue, so repeats take up several of the 64 slots.
  tokens_.push_back(record["token"].asString());
  if (tokens_.size() > kTokensKept) tokens_.pop_front();
  return {MHD_HTTP_OK, Compact(record)};
}

// Callers must hold mutex_.
bool FakeCloud::KnownToken(const Request& request) const {
  return std::find(tokens_.begin(), tokens_.end(), request.bearer) != tokens_.end();
}

FakeCloud::Answer FakeCloud::Account(const Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (int status = FailureStatus("account"); status != 0)
    return {static_cast<unsigned>(status), ErrorRecord(status, "Account failure.")};
  if (!KnownToken(request)) return {MHD_HTTP_UNAUTHORIZED, ErrorRecord(401, "Unknown or missing token.")};
  Json::Value record;
  record["id"] = "account-1";
  record["storage_url"] = BaseUrl() + "/storage";
  return {MHD_HTTP_OK, Compact(record)};
}

FakeCloud::Answer FakeCloud::Store(const Request& request, const std::string& body) {
  Json::Value in;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(body.data(), body.data() + body.size(), &in, nullptr) || !in["metadata"].isObject() ||
      !in["attachments"].isArray() || in["attachments"].empty()) {
    return {MHD_HTTP_BAD_REQUEST, ErrorRecord(400, "Expected metadata and at least one attachment.")};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (int status = FailureStatus("storage"); status != 0)
    return {static_cast<unsigned>(status), ErrorRecord(status, "Storage failure.")};
  if (!KnownToken(request)) return {MHD_HTTP_UNAUTHORIZED, ErrorRecord(401, "Unknown or missing token.")};
  // A record and its upload share one number, so record-3 goes with attachment-3; Search relies on
  // this.
  const std::string n = std::to_string(++records_);
  Json::Value record;
  record["id"] = "record-" + n;
  record["upload_url"] = BaseUrl() + kUploadPrefix + "attachment-" + n;
  return {MHD_HTTP_OK, Compact(record)};
}

FakeCloud::Answer FakeCloud::Search(const Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (int status = FailureStatus("storage"); status != 0)
    return {static_cast<unsigned>(status), ErrorRecord(status, "Storage failure.")};
  if (!KnownToken(request)) return {MHD_HTTP_UNAUTHORIZED, ErrorRecord(401, "Unknown or missing token.")};
  Json::Value record;
  Json::Value& items = record["items"] = Json::Value(Json::arrayValue);
  // For example, record "record-2" gives id "attachment-2". A negative search_items_ lists that
  // attachment only if it was uploaded. A forced count of 3 lists attachment-2,
  // attachment-2-copy-1 and attachment-2-copy-2.
  const std::string id =
      StartsWith(request.record, "record-") ? "attachment-" + request.record.substr(7) : "";
  const int count = search_items_ >= 0 ? search_items_ : (uploads_.count(id) ? 1 : 0);
  for (int i = 0; i < count; ++i) {
    Json::Value item;
    item["id"] = i == 0 ? id : id + "-copy-" + std::to_string(i);
    item["name"] = "attachment";
    items.append(item);
  }
  return {MHD_HTTP_OK, Compact(record)};
}

FakeCloud::Answer FakeCloud::Download(const Request& request, const std::string& attachmentId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (int status = FailureStatus("storage"); status != 0)
    return {static_cast<unsigned>(status), ErrorRecord(status, "Storage failure.")};
  if (!KnownToken(request)) return {MHD_HTTP_UNAUTHORIZED, ErrorRecord(401, "Unknown or missing token.")};
  Json::Value record;
  // The attachment is not checked here; fetching the URL gives 404 if it was never uploaded.
  record["url"] = BaseUrl() + kFilesPrefix + attachmentId;
  return {MHD_HTTP_OK, Compact(record)};
}

FakeCloud::Answer FakeCloud::Upload(const std::string& attachmentId, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (int status = FailureStatus("upload"); status != 0)
    return {static_cast<unsigned>(status), ErrorRecord(status, "Upload failure.")};
  // Uploading again under an existing id replaces the stored data without evicting another entry.
  if (uploads_.size() >= kUploadsKept && !uploads_.count(attachmentId)) uploads_.erase(uploads_.begin());
  uploads_[attachmentId] = body;
  return {MHD_HTTP_OK, "{}"};
}

void FakeCloud::SetAccountProxy(bool proxy) {
  std::lock_guard<std::mutex> lock(mutex_);
  account_proxy_ = proxy;
}

// A negative count makes Search derive the number of items from the stored uploads.
void FakeCloud::SetSearchItems(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  search_items_ = count;
}

// Gives an empty string for an id that was never uploaded or has been evicted.
std::string FakeCloud::Uploaded(const std::string& attachmentId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = uploads_.find(attachmentId);
  return it == uploads_.end() ? std::string() : it->second;
}

}  // namespace fakecloud
