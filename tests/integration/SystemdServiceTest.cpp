// intercomd as a service: readiness and stop notices on $NOTIFY_SOCKET
// (a path or an abstract name), and the shipped log configuration.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

// A datagram socket standing in for the service manager's.
class NotifyListener {
 public:
  // Binds a datagram socket at |name|: a name starting with '/' is a file path, and a leading '@'
  // becomes the NUL that marks a Linux abstract name. The address length counts only the name's
  // own bytes, so an abstract name has no trailing NUL; for "@x" the length is offsetof(sun_path)
  // plus 2.
  explicit NotifyListener(const std::string& name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~NotifyListener() {
    ::close(fd_);
    // Only a path name leaves a file behind to remove; an abstract name goes away with the socket.
    if (name_[0] == '/') ::unlink(name_.c_str());
  }
  bool bound() const { return bound_; }

  // The next notice, or "" after ten seconds.
  std::string Next() {
    pollfd ready{fd_, POLLIN, 0};
    // Waits up to 10000 ms. A timeout and a poll error both give the empty string, which none of
    // the expected notices equals.
    if (::poll(&ready, 1, 10000) != 1) return "";
    char buffer[256];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(IntercomdFixture, TellsTheServiceManagerWhenReadyAndWhenStopping) {
  const std::string kWorld =
      World("<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" sip_user=\"1001\"/>");
  // Both address forms a service manager may pass: a file under the fixture's directory, and an
  // abstract name made distinct for each test process by its pid.
  for (const std::string& name :
       {Path("notify.sock"), "@intercom-notify-test-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    NotifyListener manager(name);
    ASSERT_TRUE(manager.bound());
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    // NOTIFY_SOCKET is set only around Start, so the started daemon can inherit it while later
    // iterations and tests begin without it.
    Start(kWorld);
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(manager.Next(), "READY=1") << Log();
    EXPECT_EQ(Stop(), 0) << Log();
    EXPECT_EQ(manager.Next(), "STOPPING=1") << Log();
  }
}

TEST_F(IntercomdFixture, TheShippedLogConfigurationWritesItsFile) {
  std::string properties =
      testing_support::ReadFile(std::string(INTERCOM_SOURCE_DIR) + "/config/log4cplus.properties");
  const std::string shipped = "/var/log/intercom/intercomd.log";
  auto at = properties.find(shipped);
  ASSERT_NE(at, std::string::npos) << properties;
  properties.replace(at, shipped.size(), Path("intercomd-file.log"));
  testing_support::WriteFile(Path("log4cplus.properties"), properties);

  Start(World("", "<setting name=\"log_config\">" + Path("log4cplus.properties") + "</setting>"));
  EXPECT_EQ(Stop(), 0) << Log();
  std::string log = testing_support::ReadFile(Path("intercomd-file.log"));
  EXPECT_NE(log.find("intercomd ready"), std::string::npos) << log;
  EXPECT_EQ(log.find(" DEBUG "), std::string::npos) << "the file sets the level, not log_level";
}

}  // namespace
