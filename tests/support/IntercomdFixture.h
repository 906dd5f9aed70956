#pragma once
// Runs intercomd with a temporary world and talks to it with intercomctl.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fsemu/EslServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace testing_support {

class IntercomdFixture : public ::testing::Test {
 protected:
  static std::string Bin(const std::string& name) {
    return std::string(INTERCOM_BINARY_DIR) + "/bin/" + name;
  }

  void SetUp() override {
    httpPort_ = FreePort();
    eslPort_ = FreePort();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A world with the given <device> elements and extra <setting> elements.
  std::string World(const std::string& devices, const std::string& extraSettings = "") const {
    return "<world><controller id=\"1\" name=\"Quorvane MX-12\" uuid=\"uuid-e2e\" common_name=\"e2e\" "
           "mac=\"m\" "
           "ipv4=\"192.168.1.20\"/><agent id=\"99\" library=\"libintercom_agent.so\"/><settings>"
           "<setting name=\"http_port\">" +
           std::to_string(httpPort_) +
           "</setting>"
           "<setting name=\"esl_port\">" +
           std::to_string(eslPort_) +
           "</setting>"
           "<setting name=\"state_file\">" +
           Path("state.xml") +
           "</setting>"
           "<setting name=\"control_socket\">" +
           Path("control.sock") +
           "</setting>"
           "<setting name=\"tls_cert_dir\">" +
           Path("tls") +
           "</setting>"
           "<setting name=\"snapshot_dir\">" +
           Path("snapshots") +
           "</setting>"
           "<setting name=\"sysman\">/bin/true</setting>"
           "<setting name=\"log_level\">debug</setting>" +
           extraSettings + "</settings><devices>" + devices + "</devices></world>";
  }

  void Start(const std::string& world, std::vector<std::string> extraArgs = {}) {
    WriteFile(Path("world.xml"), world);
    std::vector<std::string> argv = {Bin("intercomd"), "--config", Path("world.xml")};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    daemon_ = std::make_unique<Background>(argv, Path("intercomd.log"), user_);
    // Ready once it answers; a daemon that stopped is not waited for.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Answers() && daemon_->Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(daemon_->Running()) << ReadFile(Path("intercomd.log"));
    ASSERT_TRUE(Answers()) << ReadFile(Path("intercomd.log"));
  }

  int Stop() { return daemon_->Stop(SIGTERM); }

  // True when something accepts connections on the control socket.
  bool Answers() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Path("control.sock").c_str());
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  // fsemu as the switch on the agent's event-socket port, started before
  // intercomd so that the agent attaches at once.
  void StartSwitch() {
    server_ = std::make_unique<fsemu::EslServer>(eslPort_);
    ASSERT_TRUE(server_->Start()) << server_->LastError();
  }

  ProcessResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {Bin("intercomctl"), "--control", Path("control.sock")});
    return testing_support::Run(args);
  }

  std::string Log() const { return ReadFile(Path("intercomd.log")); }

  TempDir temp_{"e2e"};  // before the daemon: removed once it is stopped
  std::string dir_ = temp_.path();
  int httpPort_ = 0;
  std::unique_ptr<fsemu::EslServer> server_;  // after StartSwitch
  int eslPort_ = 0;
  std::unique_ptr<Background> daemon_;
  uid_t user_ = static_cast<uid_t>(-1);  // the daemon's user; unset: ours
};

}  // namespace testing_support
