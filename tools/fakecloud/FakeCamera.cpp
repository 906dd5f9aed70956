#include "fakecloud/FakeCamera.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <microhttpd.h>

namespace fakecloud {
namespace {

// Bound on the path log: once 256 URLs are kept, each new request drops the oldest, so the size
// stays at 256.
constexpr std::size_t kPathsKept = 256;
const std::string kRealm = "camera";

// The body is copied into the response, so the caller's string may go out of scope. Destroying our
// reference after queuing leaves the response with libmicrohttpd until it is sent.
MHD_Result Queue(MHD_Connection* connection, unsigned status, const std::string& body, const char* type,
                 const std::string& location = "") {
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  // Returning MHD_NO makes libmicrohttpd close the connection.
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (!location.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, location.c_str());
  const MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

struct FakeCamera::Callbacks {
  static MHD_Result OnRequest(void* context, MHD_Connection* connection, const char* url, const char* method,
                              const char*, const char*, std::size_t*, void** state) {
    if (!*state) {  // headers only; the answer comes on the next call
      *state = connection;
      return MHD_YES;
    }
    auto* self = static_cast<FakeCamera*>(context);
    std::string jpeg, username, password, redirect;
    unsigned status = 0;
    std::chrono::milliseconds delay{0};
    {
      // Settings are copied so that the sleep and the reply run without the mutex held; a setter
      // called during a delay changes only later requests.
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->paths_.size() >= kPathsKept) self->paths_.erase(self->paths_.begin());
      self->paths_.push_back(url);
      jpeg = self->jpeg_;
      username = self->username_;
      password = self->password_;
      status = self->status_;
      redirect = self->redirect_;
      delay = self->delay_;
    }
    // The delay comes before every check, so rejected methods and failed logins are slowed too.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (std::strcmp(method, "GET") != 0)
      return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "", "text/plain");
    // An empty username turns authentication off; a password set on its own is ignored.
    if (!username.empty()) {
      char* pass = nullptr;
      char* user = MHD_basic_auth_get_username_password(connection, &pass);
      // libmicrohttpd hands out heap copies of the name and password, so both are freed whatever
      // the outcome.
      const bool ok = user && pass && username == user && password == pass;
      std::free(user);
      std::free(pass);
      if (!ok) {
        const std::string page = "<html><body>401 Unauthorized</body></html>";
        MHD_Response* response = MHD_create_response_from_buffer(page.size(), const_cast<char*>(page.data()),
                                                                 MHD_RESPMEM_MUST_COPY);
        // Sends 401 with a challenge naming the "camera" realm.
        const MHD_Result result = MHD_queue_basic_auth_fail_response(connection, kRealm.c_str(), response);
        MHD_destroy_response(response);
        return result;
      }
    }
    const bool target = redirect.size() >= std::strlen(url) &&
                        redirect.compare(redirect.size() - std::strlen(url), std::string::npos, url) == 0;
    // The redirect is checked before the status switch, so when both are set the answer is a 302
    // unless the request is the redirect's target.
    if (!redirect.empty() && !target) return Queue(connection, MHD_HTTP_FOUND, "", "text/plain", redirect);
    if (status != 0) return Queue(connection, status, "<html><body>error</body></html>", "text/html");
    return Queue(connection, MHD_HTTP_OK, jpeg, "image/jpeg");
  }
};

FakeCamera::~FakeCamera() {
  Stop();
}

// Credentials are stored before the daemon starts, so even the first request sees them.
bool FakeCamera::Start(const std::string& jpeg, std::string& error, std::uint16_t port,
                       const std::string& address, const std::string& username, const std::string& password) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jpeg_ = jpeg;
    username_ = username;
    password_ = password;
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    error = "not an IPv4 address: " + address;
    return false;
  }
  // Kept for BaseUrl; it is set even if the daemon then fails to start.
  address_ = address;
  // A thread per connection: a slow answer holds up only its own client.
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION, port, nullptr,
                             nullptr, &Callbacks::OnRequest, this, MHD_OPTION_SOCK_ADDR, &where,
                             MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
  if (!daemon_) {
    error = "cannot listen on " + address + ":" + std::to_string(port);
    return false;
  }
  // With port 0 the system picks a free port, so the real one is read back. The field is atomic
  // because Port and BaseUrl may be called from other threads.
  port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  return true;
}

// Safe to call twice: daemon_ is cleared, so the destructor's call after an explicit Stop does
// nothing.
void FakeCamera::Stop() {
  if (!daemon_) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

// Before a successful Start this gives port 0.
std::string FakeCamera::BaseUrl() const {
  return "http://" + address_ + ":" + std::to_string(port_.load());
}

void FakeCamera::AnswerWith(unsigned status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
}

void FakeCamera::RedirectTo(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  redirect_ = url;
}

void FakeCamera::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

std::vector<std::string> FakeCamera::Paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_;
}

}  // namespace fakecloud
