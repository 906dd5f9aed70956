#pragma once
// A network camera's snapshot service over plain HTTP: one JPEG on any GET,
// behind HTTP basic authentication when credentials are set. Switches make
// it answer another status, redirect, or answer slowly.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace fakecloud {

class FakeCamera {
 public:
  FakeCamera() = default;
  ~FakeCamera();
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  // Listens on |address| (|port| 0: any free port). Empty |username|: no
  // authentication.
  bool Start(const std::string& jpeg, std::string& error, std::uint16_t port = 0,
             const std::string& address = "127.0.0.1", const std::string& username = "",
             const std::string& password = "");
  void Stop();
  std::uint16_t Port() const { return port_; }
  std::string BaseUrl() const;

  // Answer every request with |status| and a small HTML page (0: normally).
  void AnswerWith(unsigned status);
  // Answer with a 302 to |url| (empty: no redirect), except a request for
  // |url|'s own path.
  void RedirectTo(const std::string& url);
  void SetDelay(std::chrono::milliseconds delay);
  // The paths requested, oldest first (a few hundred at most).
  std::vector<std::string> Paths() const;

 private:
  struct Callbacks;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<std::uint16_t> port_{0};
  std::string address_;
  mutable std::mutex mutex_;
  std::string jpeg_;
  std::string username_;
  std::string password_;
  unsigned status_ = 0;
  std::string redirect_;
  std::chrono::milliseconds delay_{0};
  std::vector<std::string> paths_;
};

}  // namespace fakecloud
