/*
 * Serves one fixed JPEG over HTTP from libmicrohttpd's own polling thread, with basic
 * authentication when a user name is set. Start checks the IPv4 address, copies the image and
 * credentials into members, and builds three reusable responses: the image, a 401 page and a 405.
 * Only then does it start the daemon, with this object as the callback context. OnRequest reads
 * those members on the library's thread and only queues one of the prepared responses. Stop halts
 * the daemon before destroying the responses, and Start calls Stop first, so a restart releases
 * the old ones.
 */
#include "CameraServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include <microhttpd.h>

namespace intercomd {
namespace {

constexpr unsigned kConnectionTimeoutSeconds = 10;
const char kRefusedPage[] = "<html><body>401 Unauthorized</body></html>";

// Compares without stopping at the first difference: how long it takes says
// nothing about how much of a guess was right.
bool SameSecret(const std::string& expected, const char* given) {
  const std::size_t length = std::strlen(given);
  // A length mismatch alone decides the result: "abc" against "ab" starts difference at 1, and the
  // loop still runs three times, comparing 'c' with the terminator.
  unsigned char difference = length == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ (i < length ? given[i] : '\0'));
  }
  return difference == 0;
}

MHD_Response* MakeResponse(const void* data, std::size_t size, const char* type) {
  // MHD_RESPMEM_PERSISTENT makes the library use |data| in place without copying or freeing it, so
  // the buffer must outlive the response; a null response is passed back and Start treats it as
  // failure.
  MHD_Response* response =
      MHD_create_response_from_buffer(size, const_cast<void*>(data), MHD_RESPMEM_PERSISTENT);
  if (response) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  return response;
}

}  // namespace

struct CameraServer::Callbacks {
  // Allocates nothing and throws nothing: it runs on the library's thread.
  static MHD_Result OnRequest(void* context, MHD_Connection* connection, const char*, const char* method,
                              const char*, const char*, std::size_t*, void** state) {
    if (!*state) {  // headers only; the answer comes on the next call
      *state = connection;
      return MHD_YES;
    }
    const auto* self = static_cast<const CameraServer*>(context);
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
      return MHD_queue_response(connection, MHD_HTTP_METHOD_NOT_ALLOWED, self->not_allowed_);
    if (!self->username_.empty()) {
      char* password = nullptr;
      char* user = MHD_basic_auth_get_username_password(connection, &password);
      const bool known =
          user && password && SameSecret(self->username_, user) && SameSecret(self->password_, password);
      // Both are released even when the check failed; std::free ignores null.
      std::free(user);
      std::free(password);
      if (!known) return MHD_queue_response(connection, MHD_HTTP_UNAUTHORIZED, self->refused_);
    }
    return MHD_queue_response(connection, MHD_HTTP_OK, self->image_);
  }
};

CameraServer::~CameraServer() {
  Stop();
}

bool CameraServer::Start(const std::string& jpeg, std::uint16_t port, const std::string& address,
                         const std::string& username, const std::string& password, std::string* error) {
  Stop();
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    *error = "not an IPv4 address: " + address;
    return false;
  }
  // Stop above already destroyed the old image response, so replacing jpeg_ here cannot pull the
  // buffer from under a live response.
  jpeg_ = jpeg;
  username_ = username;
  password_ = password;
  address_ = address;
  image_ = MakeResponse(jpeg_.data(), jpeg_.size(), "image/jpeg");
  refused_ = MakeResponse(kRefusedPage, sizeof kRefusedPage - 1, "text/html");
  not_allowed_ = MakeResponse("", 0, "text/plain");
  if (refused_) MHD_add_response_header(refused_, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Basic realm=\"camera\"");
  if (not_allowed_) MHD_add_response_header(not_allowed_, MHD_HTTP_HEADER_ALLOW, MHD_HTTP_METHOD_GET);
  if (image_ && refused_ && not_allowed_) {
    // One polling thread: every answer is ready made, none waits on anything.
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, port, nullptr, nullptr,
                               &Callbacks::OnRequest, this, MHD_OPTION_SOCK_ADDR, &where,
                               MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
                               kConnectionTimeoutSeconds, MHD_OPTION_END);
  }
  if (!daemon_) {
    *error = "cannot listen on " + address + ":" + std::to_string(port);
    Stop();
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : port;
  return true;
}

void CameraServer::Stop() {
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  for (MHD_Response** response : {&image_, &refused_, &not_allowed_}) {
    if (*response) MHD_destroy_response(*response);
    *response = nullptr;
  }
}

std::string CameraServer::BaseUrl() const {
  return "http://" + address_ + ":" + std::to_string(port_);
}

}  // namespace intercomd
