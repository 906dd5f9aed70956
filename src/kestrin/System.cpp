#include "kestrin/System.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include <boost/thread/thread.hpp>

#include "kestrin/Kestrin.h"

extern char** environ;

namespace qv {
namespace {

std::mutex g_runner_mutex;
SystemRunner g_runner;

int Spawn(const std::vector<std::string>& words) {
  if (words.empty()) return -1;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::istringstream in(commandLine);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

void SetSystemRunner(SystemRunner runner) {
  std::lock_guard<std::mutex> lock(g_runner_mutex);
  g_runner = std::move(runner);
}

int system(const std::string& commandLine) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty()) return -1;
  if (words[0] == "sysman" && Kestrin::Instance()) {
    words[0] = Kestrin::Instance()->GetConfigManager().Get("sysman");
  }
  SystemRunner runner;
  {
    std::lock_guard<std::mutex> lock(g_runner_mutex);
    runner = g_runner;
  }
  return runner ? runner(words) : Spawn(words);
}

long FileX::Load(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return -error;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out = std::move(content);
  return static_cast<long>(out.size());
}

int FileX::SaveAtomic(const std::string& path, const std::string& data, unsigned mode) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  ::fchmod(fd, mode);  // the umask must not widen or narrow what we asked for
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return -error;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return -error;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return -error;
  }
  return 0;
}

bool FileX::Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

void KernelX::SetThreadDescription(pthread_t thread, const std::string& name) {
  ::pthread_setname_np(thread, name.substr(0, 15).c_str());
}

void KernelX::SetThreadDescription(std::thread& thread, const std::string& name) {
  SetThreadDescription(thread.native_handle(), name);
}

void KernelX::SetThreadDescription(boost::thread& thread, const std::string& name) {
  SetThreadDescription(thread.native_handle(), name);
}

std::string CommonName::GetCommonName() {
  Kestrin* host = Kestrin::Instance();
  return host ? host->GetCommonName() : std::string();
}

std::vector<std::string> NetworkInterfaces::AllAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    addresses.emplace_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

std::string NetworkInterfaces::ipv4() {
  if (Kestrin* host = Kestrin::Instance()) {
    std::string configured = host->GetIpv4();
    if (!configured.empty()) return configured;
  }
  std::string found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

namespace version {
std::string major() { return INTERCOM_VERSION_MAJOR; }
std::string minor() { return INTERCOM_VERSION_MINOR; }
std::string build() { return INTERCOM_VERSION_PATCH; }
std::string revision() { return "0"; }
std::string get_build_version() { return major() + "." + minor() + "." + build() + "." + revision(); }
}  // namespace version

}  // namespace qv
