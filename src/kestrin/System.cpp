/*
 * Runs command lines without a shell, through a replaceable runner that one mutex guards. It also
 * reads files whole, saves them atomically through a temporary name, moves them aside, names
 * threads, reports addresses and builds version text. SaveAtomic and RemoveTemporaries share one
 * temporary-name pattern, and both resolve links first so that they act on the same directory.
 */
#include "kestrin/System.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <boost/thread/thread.hpp>

#include "kestrin/Kestrin.h"

extern char** environ;

namespace qv {
namespace {

std::mutex g_runner_mutex;
// The system function copies this runner under the lock and calls the copy after releasing it, so
// a long command never holds the mutex.
SystemRunner g_runner;

// argv points into the strings of |words|, which outlive the child's start. posix_spawnp searches
// PATH for the first word. The result is the child's exit code (0 to 255), or -1 when spawning or
// waiting fails or the child died by a signal.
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
  // Splitting ignores quotes: "echo 'a b'" becomes "echo", "'a" and "b'".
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
  // The replacement happens only while a host instance exists; without one, "sysman" is looked up
  // on PATH as it stands.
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

// Reads to end of file in 16 KiB chunks and retries on EINTR. |out| is assigned only after a full
// read, so on failure it keeps its old content.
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

namespace {

constexpr const char* kTemporaryInfix = ".tmp.";
// SaveAtomic's temporary names are the target name, ".tmp.", then these six characters.
// RemoveTemporaries matches exactly that length.
constexpr std::size_t kTemporaryRandom = 6;  // mkstemp's XXXXXX

// "a.xml" gives ".", "/a.xml" gives "/", and "/etc/qv/a.xml" gives "/etc/qv".
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loops until every byte is written, because write may take only part. It returns 0 or the negated
// errno.
int WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Makes a rename in |directory| durable.
int SyncDirectory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  // The fsync result decides the value before close runs, so close cannot change errno first.
  int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : -errno;  // EINVAL: nothing to sync there
  ::close(fd);
  return result;
}

}  // namespace

int FileX::ResolveLinks(const std::string& path, std::string* target) {
  std::string current = path;
  // Each hop lstats the current name. A name that is missing or is not a link ends the walk as the
  // target. A 41st link gives -ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = current;
      return 0;
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return -EPERM;
    // When lstat reports size 0, PATH_MAX bytes are reserved. One spare byte lets a result that
    // fills the buffer be recognised as truncated.
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), &link[0], link.size());
    if (n < 0) return -errno;
    if (static_cast<std::size_t>(n) >= link.size()) return -ENAMETOOLONG;  // changed under us
    link.resize(static_cast<std::size_t>(n));
    // A relative link counts from the link's own directory: link "/etc/qv/a" holding "b.xml" leads
    // to "/etc/qv/b.xml".
    current = !link.empty() && link[0] == '/' ? link : DirectoryOf(current) + "/" + link;
  }
  return -ELOOP;
}

int FileX::SaveAtomic(const std::string& path, const std::string& data, unsigned mode) {
  std::string target;
  if (int resolved = ResolveLinks(path, &target); resolved != 0) return resolved;
  // A name nobody can predict, created exclusively: a link planted beside the
  // target cannot redirect the write.
  std::string temp = target + kTemporaryInfix + std::string(kTemporaryRandom, 'X');
  int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return -errno;
  // The mode is set and the data synced before the rename, so the target name never shows the file
  // with mkostemp's mode or with unflushed data.
  int result = ::fchmod(fd, mode) == 0 ? 0 : -errno;
  if (result == 0) result = WriteAll(fd, data);
  if (result == 0 && ::fsync(fd) != 0) result = -errno;
  // Each step runs only while all earlier ones succeeded, and close is always reached, so the
  // first error is what is returned.
  if (::close(fd) != 0 && result == 0) result = -errno;
  if (result == 0 && ::rename(temp.c_str(), target.c_str()) != 0) result = -errno;
  // On any failure the temporary file is removed and the target keeps its old content.
  if (result != 0) {
    ::unlink(temp.c_str());
    return result;
  }
  // A failure here comes after the rename, so the new content is already in place.
  return SyncDirectory(DirectoryOf(target));
}

// For "/var/qv/state.xml" this removes "state.xml.tmp.Q7rLm2" but not "state.xml.tmp.old". Every
// error is ignored.
void FileX::RemoveTemporaries(const std::string& path) {
  std::string target;
  if (ResolveLinks(path, &target) != 0) return;
  const std::string prefix = NameOf(target) + kTemporaryInfix;
  const std::string directory = DirectoryOf(target);
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() == prefix.size() + kTemporaryRandom && name.compare(0, prefix.size(), prefix) == 0) {
      ::unlinkat(::dirfd(dir), name.c_str(), 0);  // a link is removed, not followed
    }
  }
  ::closedir(dir);
}

int FileX::MoveAside(const std::string& path, const std::string& suffix, std::string* moved) {
  // RENAME_NOREPLACE makes the check and the rename one step. "/log/a" with ".bad" tries
  // "/log/a.bad", then "/log/a.bad-2", and so on up to "-999", then gives -EEXIST.
  for (int attempt = 1; attempt < 1000; ++attempt) {
    std::string aside = path + suffix + (attempt == 1 ? std::string() : "-" + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      *moved = aside;
      return SyncDirectory(DirectoryOf(path));
    }
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

// stat follows links, so a dangling link, or a path that cannot be stat'ed for any reason, gives
// false.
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
  // Empty when no host instance exists.
  return host ? host->GetCommonName() : std::string();
}

std::vector<std::string> NetworkInterfaces::AllAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Entries without an address, or of families other than IPv4 and IPv6, are skipped. An
    // interface with several addresses adds several entries. Failure of getifaddrs gives an empty
    // list.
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
  // The loop stops at the first non-loopback IPv4 address, in getifaddrs order.
  for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
  return found;
}

namespace version {
std::string major() {
  return INTERCOM_VERSION_MAJOR;
}
std::string minor() {
  return INTERCOM_VERSION_MINOR;
}
std::string build() {
  return INTERCOM_VERSION_PATCH;
}
std::string revision() {
  return "0";
}
std::string get_build_version() {
  // With major M, minor N and patch P, this gives "M.N.P.0".
  return major() + "." + minor() + "." + build() + "." + revision();
}
}  // namespace version

}  // namespace qv
