/*
 * Fetches a camera snapshot over http or https with libcurl into a new file, following redirects
 * by hand only to the same host and port, and removes the file on any failure. Sink carries the
 * descriptor, the byte cap and the failure flags between DownloadSnapshot, the write callback and
 * the redirect loop. AbortOnStop polls the stop flag through curl's progress callback.
 * NewSnapshotFileName gives random UUID names, which RemoveStaleSnapshots matches when clearing a
 * directory.
 */
#include "cloud/SnapshotDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

#include <curl/curl.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

struct Sink {
  int fd = -1;
  std::uint64_t written = 0;
  std::uint64_t cap = 0;
  bool tooLarge = false;
  bool writeFailed = false;
};

// Returning fewer bytes than given makes curl fail the transfer, which Download maps to the size
// error or the curl message. Example: cap 100 with 60 written, and a 50-byte chunk sets tooLarge.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<Sink*>(context);
  const std::size_t bytes = size * count;
  if (sink->written + bytes > sink->cap) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  std::size_t done = 0;
  // write may take only part, so the loop resumes at done; EINTR retries, while 0 or another error
  // stops.
  while (done < bytes) {
    const ssize_t n = ::write(sink->fd, data + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->writeFailed = true;
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  sink->written += bytes;
  return bytes;
}

// A non-zero return aborts the transfer, so a raised stop ends a slow download at curl's next
// progress call.
int AbortOnStop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(context)->load() ? 1 : 0;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host and port of |url| ("" when it cannot be parsed).
std::string Authority(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  char* port = nullptr;
  std::string out;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out = std::string(host) + ":" + port;
  }
  curl_free(host);
  curl_free(port);
  return out;
}

bool HttpScheme(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// One request for |url| into |sink|; the status in |status|.
bool Fetch(CURL* curl, const std::string& url, long& status, std::string& error) {
  // All other options stay on the handle between calls, so each redirect hop reuses the
  // credentials and limits.
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    error = curl_easy_strerror(code);
    return false;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return true;
}

bool Download(const CameraData& camera, Sink& sink, const SnapshotLimits& limits,
              const std::atomic<bool>& stop, std::string& error) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    error = "cannot initialise curl";
    return false;
  }
  CURL* handle = curl.get();
  // Restricts protocols at the libcurl level as well, for the first URL and every hop.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked below
  // Keeps curl from using signals for its timeouts, which a multi-threaded process requires.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
  // curl refuses a body whose announced length exceeds the limit; the Sink cap catches bodies sent
  // without a length.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, limits.caFile.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortOnStop);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
  // Progress must be switched on for the abort callback to run.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (camera.authenticationRequired) {
    // CURLAUTH_ANY lets curl pick the method the camera offers, such as Basic or Digest.
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(handle, CURLOPT_USERNAME, camera.username.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, camera.password.c_str());
  }

  // The origin is the first URL's host and port; every redirect must keep it.
  const std::string origin = Authority(camera.imageUri);
  std::string url = camera.imageUri;
  for (int hop = 0;; ++hop) {
    long status = 0;
    if (!Fetch(handle, url, status, error)) {
      // Both the sink's own cap and curl's size limit are reported as the same size error.
      if (sink.tooLarge || error == curl_easy_strerror(CURLE_FILESIZE_EXCEEDED))
        error = "the snapshot is larger than " + std::to_string(limits.maxBytes) + " bytes";
      return false;
    }
    if (status >= 200 && status < 300) return true;
    char* next = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
    // Anything below 200, at 400 and above, or a 3xx without a target fails.
    if (status < 300 || status >= 400 || !next) {
      error = "the camera answered HTTP " + std::to_string(status);
      return false;
    }
    // The body of a redirect answer is not the snapshot; credentials go to
    // the camera only.
    const std::string target = next;
    // Example: with maxRedirects 2, hops 0 and 1 follow and a redirect at hop 2 fails; a move from
    // http to https on the default port fails too, since 80 differs from 443.
    if (hop >= limits.maxRedirects || !HttpScheme(target) || Authority(target) != origin) {
      error = "redirect to " + target + " not followed";
      return false;
    }
    // The redirect's body was already written to the file, so the file is emptied and rewound
    // before the next hop.
    if (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) != 0) {
      error = std::strerror(errno);
      return false;
    }
    // Resetting the count makes the cap apply to each hop's body on its own.
    sink.written = 0;
    url = target;
  }
}

}  // namespace

bool DownloadSnapshot(const CameraData& camera, const std::string& path, const SnapshotLimits& limits,
                      const std::atomic<bool>& stop, std::string& error) {
  if (!HttpScheme(camera.imageUri)) {
    error = "only http and https cameras are fetched";
    return false;
  }
  Sink sink;
  sink.cap = limits.maxBytes;
  // O_EXCL and O_NOFOLLOW refuse an existing file or symlink at path, and mode 0600 lets only the
  // owner read it.
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (sink.fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = Download(camera, sink, limits, stop, error);
  // A successful answer with no body still counts as a failure.
  if (ok && sink.written == 0) {
    error = "the camera sent an empty snapshot";
    ok = false;
  }
  // close can report a delayed write error; it overrides only a success, so an earlier error
  // message is kept.
  if (::close(sink.fd) != 0 && ok) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ok = false;
  }
  // No partial or empty file is left behind.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

std::string NewSnapshotFileName() {
  // thread_local gives each worker its own generator, so concurrent calls need no lock.
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator()) + ".jpg";
}

void RemoveStaleSnapshots(const std::string& dir) {
  // Only names in the version-4 UUID form that NewSnapshotFileName produces match; other files in
  // dir stay.
  static const std::regex kName("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg");
  std::error_code ec;
  // An error opening or advancing the iterator ends the loop quietly; a missing dir removes
  // nothing.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!std::regex_match(name, kName)) continue;
    std::error_code ignored;
    if (std::filesystem::remove(it->path(), ignored)) {
      LOG4CPLUS_DEBUG(Log(), "WebUploaderService::RemoveStaleSnapshots: removed " << it->path().string());
    }
  }
}

}  // namespace qv_videointercom
