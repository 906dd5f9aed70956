// The demo camera's snapshot server, over real sockets: the image to a GET
// with the right credentials, a refusal to anything else.

#include <curl/curl.h>

#include <string>

#include <gtest/gtest.h>

#include "CameraServer.h"

namespace {

// status stays 0 when curl_easy_perform fails (refused connection, timeout), so a transfer that
// never completed cannot match any expected status in the cases below.
struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves as both the body and the header callback; libcurl passes the target string as |out|.
// Returning the full size * count tells libcurl every byte was taken; a smaller return would abort
// the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One easy handle per request, so no connection or credential is reused between cases. A null
// |credentials| sends no user and password at all, which differs from sending an empty pair.
Reply Fetch(const std::string& url, const char* credentials, const char* method = "GET") {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  if (credentials) curl_easy_setopt(curl, CURLOPT_USERPWD, credentials);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // Bounds each case at ten seconds if the server never answers.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  // The response code is read only after a completed transfer; otherwise status keeps its 0.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

constexpr char kJpegBytes[] = "\xff\xd8 a jpeg with a \0 inside \xff\xd9";
// sizeof counts the literal's own terminating NUL, so subtracting one keeps the interior NUL and
// every byte after it; a server that treated the image as a C string would send a shorter body and
// fail the comparison.
const std::string kJpeg(kJpegBytes, sizeof kJpegBytes - 1);

TEST(CameraServerTest, ServesTheImageOnlyToAGetWithTheRightCredentials) {
  intercomd::CameraServer camera;
  std::string error;
  // Port 0 lets the system pick a free port, so the test reaches the server only through
  // BaseUrl().
  ASSERT_TRUE(camera.Start(kJpeg, 0, "127.0.0.1", "cam", "pw", &error)) << error;
  // A query string is part of the request path, and the image is still expected.
  const std::string url = camera.BaseUrl() + "/snapshot.jpg?x=1";
  struct Case {
    const char* what;
    const char* credentials;
    const char* method;
    long status;
  };
  // The too-long and too-short passwords check that the comparison covers the whole password, not
  // a prefix; "Cam" checks that the user name is matched case-sensitively.
  const Case cases[] = {
      {"right", "cam:pw", "GET", 200},
      {"none", nullptr, "GET", 401},
      {"wrong password", "cam:pX", "GET", 401},
      {"password too long", "cam:pw2", "GET", 401},
      {"password too short", "cam:p", "GET", 401},
      {"wrong user", "Cam:pw", "GET", 401},
      {"not a GET", "cam:pw", "POST", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Fetch(url, c.credentials, c.method);
    EXPECT_EQ(reply.status, c.status);
    // Only a 200 carries the image; refusals must not leak it.
    EXPECT_EQ(reply.body == kJpeg, c.status == 200);
    if (c.status == 401) {
      // Every 401 must carry a Basic challenge naming the realm "camera".
      EXPECT_NE(reply.headers.find("Basic realm=\"camera\""), std::string::npos);
    }
  }
  // Answers ready made for one request are ready for the next.
  EXPECT_EQ(Fetch(url, "cam:pw").body, kJpeg);
}

// An empty user name turns authentication off, so a request with no credentials to "/" still gets
// the image with a JPEG content type.
TEST(CameraServerTest, WithoutAUserNameServesAnyone) {
  intercomd::CameraServer camera;
  std::string error;
  ASSERT_TRUE(camera.Start(kJpeg, 0, "127.0.0.1", "", "", &error)) << error;
  const Reply reply = Fetch(camera.BaseUrl() + "/", nullptr);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kJpeg);
  EXPECT_NE(reply.headers.find("image/jpeg"), std::string::npos);
}

TEST(CameraServerTest, AnAddressItCannotListenOnIsAnError) {
  intercomd::CameraServer first;
  std::string error;
  ASSERT_TRUE(first.Start(kJpeg, 0, "127.0.0.1", "", "", &error)) << error;
  const struct {
    std::uint16_t port;
    const char* address;
    const char* error;
  } cases[] = {
      {0, "localhost", "not an IPv4 address: localhost"},
      {first.Port(), "127.0.0.1", "cannot listen on 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    intercomd::CameraServer camera;
    EXPECT_FALSE(camera.Start(kJpeg, c.port, c.address, "", "", &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

}  // namespace
