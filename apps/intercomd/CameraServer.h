#pragma once
// The demo camera's snapshot service: one JPEG over plain HTTP on any GET,
// behind HTTP basic authentication when a user name is set. Part of the host
// stand-in, so that a world's camera answers the agent's snapshot requests
// without a real camera.

#include <cstddef>
#include <cstdint>
#include <string>

struct MHD_Daemon;
struct MHD_Response;

namespace intercomd {

class CameraServer {
 public:
  CameraServer() = default;
  ~CameraServer();
  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  // Serves |jpeg| on |address|:|port| (port 0: any free one). An empty
  // |username| serves it to anyone. False with |error| set when it cannot
  // listen there.
  bool Start(const std::string& jpeg, std::uint16_t port, const std::string& address,
             const std::string& username, const std::string& password, std::string* error);
  void Stop();
  std::uint16_t Port() const { return port_; }
  std::string BaseUrl() const;

  // Connections served at once; more wait in the listen queue.
  static constexpr unsigned kMaxConnections = 16;

 private:
  struct Callbacks;
  MHD_Daemon* daemon_ = nullptr;
  // Made once and queued for every request: an image is not copied per client.
  MHD_Response* image_ = nullptr;
  MHD_Response* refused_ = nullptr;
  MHD_Response* not_allowed_ = nullptr;
  std::string jpeg_;
  std::string username_;
  std::string password_;
  std::string address_;
  std::uint16_t port_ = 0;
};

}  // namespace intercomd
