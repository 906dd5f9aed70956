/*
 * Prepares and runs a real FreeSWITCH for tests. UnpackedFreeswitch hashes the archive to name a
 * folder under the build tree, and a file lock makes concurrent tests take turns, so only the
 * first extracts it and the rest reuse that tree. LoopbackLease claims a numbered slot by a
 * non-blocking flock on a lock file in the temp folder, giving each test its own 127.0.x.SLOT
 * addresses. StunResponder answers on a background thread until its destructor signals a pipe.
 * Freeswitch starts the process through DiesWithUs, stops or kills it, and queries it with fs_cli.
 */
#include "RealFreeswitch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace freeswitch_test {
namespace {

namespace fs = std::filesystem;

// The standard STUN UDP port, on which StunResponder binds.
constexpr int kStunPort = 3478;
// Slots become the last octet of 127.0.BLOCK.SLOT, so 1 to 250 stays a valid octet; this is also
// how many leases can be held at once.
constexpr int kSlots = 250;

// The first 16 hexadecimal digits of the file's SHA-256; empty when it
// cannot be read.
std::string ContentKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::array<char, 1 << 16> buffer;
  // The condition also admits the last short read: read() fails at end of file, but gcount() still
  // reports the bytes it got. A 70000-byte file is digested as 65536 bytes, then 4464.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  static const char kHex[] = "0123456789abcdef";
  std::string key;
  // Eight digest bytes give 16 hex digits, high nibble first, so the byte 0xa7 becomes "a7".
  for (unsigned int i = 0; i < 8 && i < size; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 15];
  }
  return key;
}

// The one folder inside |dir| (the archive's top folder), empty when there
// is not exactly one.
std::string OnlyFolder(const fs::path& dir) {
  std::string found;
  int count = 0;
  // Plain files beside the folder are ignored; two or more folders make the result empty.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_directory()) continue;
    found = entry.path().string();
    ++count;
  }
  return count == 1 ? found : std::string();
}

// Holds an exclusive lock on |path| until destroyed.
class FileLock {
 public:
  // flock waits until no other process holds the lock, and O_CREAT lets the first test make the
  // file. Closing the descriptor in the destructor releases the lock.
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Converts the port to network byte order and throws on anything but a dotted IPv4 string.
sockaddr_in SocketAddress(const std::string& address, int port) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address);
  }
  return socketAddress;
}

// True when a UDP socket can bind |address|:|port| now.
bool UdpPortFree(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in socketAddress = SocketAddress(address, port);
  // The probe socket is closed at once, so true only means the port was free at this moment.
  const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
  ::close(fd);
  return free;
}

}  // namespace

std::string ArchivePath() {
  // An empty environment value counts as unset and falls back to the build-time default.
  if (const char* path = std::getenv("INTERCOM_FREESWITCH_ARCHIVE"); path && *path) return path;
  return INTERCOM_FREESWITCH_ARCHIVE;
}

std::string UnpackedFreeswitch(std::string* error) {
  const std::string archive = ArchivePath();
  if (!fs::is_regular_file(archive)) {
    *error = "no FreeSWITCH archive at " + archive;
    return {};
  }
  // The key names the unpack folder. A changed archive therefore gets a fresh tree, while an
  // unchanged one is reused across runs.
  const std::string key = ContentKey(archive);
  if (key.empty()) {
    *error = "cannot read " + archive;
    return {};
  }
  const fs::path base = fs::path(INTERCOM_BINARY_DIR) / "tests" / "freeswitch" / "unpacked";
  fs::create_directories(base);
  // Tests start in parallel: the first one unpacks, the others wait for it.
  FileLock lock((base / "lock").string());
  // Checked only once the lock is held, so a test that waited sees the folder the first test
  // renamed into place.
  const fs::path target = base / key;
  if (!fs::is_directory(target)) {
    // Trees of other archives are of no more use.
    for (const auto& entry : fs::directory_iterator(base)) {
      if (entry.is_directory()) fs::remove_all(entry.path());
    }
    // Extracting into a .partial folder and renaming it on success means target exists only when
    // complete. A failed tar removes the scratch folder, and one left by a killed run is a
    // directory that the loop above deletes.
    const fs::path scratch = base / (key + ".partial");
    fs::create_directories(scratch);
    const auto untar = testing_support::Run({"/usr/bin/tar", "-xJf", archive, "-C", scratch.string()},
                                            std::chrono::seconds(120));
    if (untar.status != 0) {
      *error = "cannot unpack " + archive + ": " + untar.err;
      fs::remove_all(scratch);
      return {};
    }
    fs::rename(scratch, target);
  }
  // This runs on every call, including for a cached tree, so a tree without the launcher is
  // reported each time.
  std::string root = OnlyFolder(target);
  if (root.empty() || !fs::exists(root + "/bin/run-freeswitch")) {
    *error = archive + " does not hold one folder with bin/run-freeswitch";
    return {};
  }
  return root;
}

// Slots are tried from 1 upward. A slot is skipped when another process holds its lock file or
// when UDP 5060 on its switch address 127.0.3.SLOT is already bound.
LoopbackLease::LoopbackLease() {
  const fs::path dir = fs::temp_directory_path();
  for (int slot = 1; slot <= kSlots; ++slot) {
    const std::string path = (dir / ("intercom-freeswitch-slot-" + std::to_string(slot) + ".lock")).string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A lock file that cannot be opened only skips that slot.
    if (fd < 0) continue;
    // slot_ is set before the probe because Switch() builds its address from it.
    slot_ = slot;
    // A FreeSWITCH that outlived an aborted run may still hold the address.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && UdpPortFree(Switch(), 5060)) {
      // The descriptor stays open for the object's life. The lock goes with it, and it is also
      // dropped when the process exits.
      lock_ = fd;
      return;
    }
    ::close(fd);
  }
  throw std::runtime_error("every loopback slot is taken");
}

LoopbackLease::~LoopbackLease() {
  ::close(lock_);
}

// Block 3 on slot 7 gives 127.0.3.7.
std::string LoopbackLease::Address(int block) const {
  return "127.0." + std::to_string(block) + "." + std::to_string(slot_);
}

// The socket is bound before the pipe is made, and the thread starts last, so Serve only ever
// polls a bound socket and a working pipe.
StunResponder::StunResponder(const std::string& address) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in socketAddress = SocketAddress(address, kStunPort);
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
      ::pipe2(stop_, O_CLOEXEC) != 0) {
    // errno is saved first because close may change it.
    const int error = errno;
    ::close(socket_);
    throw std::system_error(error, std::generic_category(), "STUN responder on " + address);
  }
  thread_ = std::thread([this] { Serve(); });
}

StunResponder::~StunResponder() {
  const char byte = 0;
  // A byte on the pipe wakes poll in Serve; if the write fails, it falls back to shutting the
  // socket down. join must come before the descriptors Serve polls are closed.
  if (::write(stop_[1], &byte, 1) != 1) ::shutdown(socket_, SHUT_RDWR);
  thread_.join();
  for (int fd : {socket_, stop_[0], stop_[1]}) ::close(fd);
}

void StunResponder::Serve() {
  pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  for (;;) {
    // Waits with no timeout on both descriptors. A poll error or a stop byte ends the thread, and
    // it is checked before reading, so nothing is answered once stop has been signalled.
    if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
    unsigned char request[576];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t size =
        ::recvfrom(socket_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    // A Binding Request: type 0x0001, then the length and the 16 bytes of
    // the (cookie and) transaction id.
    if (size < 20 || request[0] != 0 || request[1] != 1) continue;
    // The header has type 0x0101 (Binding Success) and length 12 for the one attribute after it:
    // 20 header bytes plus 12 make the 32-byte answer.
    unsigned char answer[32] = {0x01, 0x01, 0, 12};
    // Bytes 4 to 19 echo the request's cookie and transaction id so the client can match the
    // answer.
    std::copy(request + 4, request + 20, answer + 4);
    // MAPPED-ADDRESS: IPv4, the port and address the request came from.
    const unsigned char mapped[12] = {0, 1, 0, 8, 0, 1};
    std::copy(mapped, mapped + 6, answer + 20);
    // sin_port and sin_addr are already in network byte order, so they are copied as they are.
    std::memcpy(answer + 26, &from.sin_port, 2);
    std::memcpy(answer + 28, &from.sin_addr, 4);
    ::sendto(socket_, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), fromSize);
    // Counted after sending. Other threads read it through Answered, hence the atomic.
    ++answered_;
  }
}

Freeswitch::Freeswitch(std::string root, std::string conf, std::string run, std::string address, int eslPort,
                       std::string eslPassword)
    : root_(std::move(root)),
      conf_(std::move(conf)),
      run_(std::move(run)),
      address_(std::move(address)),
      esl_port_(eslPort),
      esl_password_(std::move(eslPassword)) {}

Freeswitch::~Freeswitch() {
  Kill();
}

// Each start writes its own console log (console-1.log, console-2.log, …), so a restart keeps the
// earlier output.
void Freeswitch::Start() {
  fs::create_directories(run_);
  // The minimal tree's vars.xml binds the profiles to FS_PEER_IP.
  process_ = std::make_unique<testing_support::Background>(
      DiesWithUs({"/usr/bin/env", "FS_PEER_IP=" + address_, root_ + "/bin/run-freeswitch", conf_, run_}),
      run_ + "/console-" + std::to_string(++starts_) + ".log");
}

// Returns -1 when nothing is running; otherwise it sends SIGTERM, allows up to 60 seconds, and
// forgets the process.
int Freeswitch::Stop() {
  if (!process_) return -1;
  const int status = process_->Stop(SIGTERM, std::chrono::seconds(60));
  process_.reset();
  return status;
}

// Also used by the destructor: SIGKILL with a short wait, ignoring the status.
void Freeswitch::Kill() {
  if (process_) process_->Stop(SIGKILL, std::chrono::seconds(10));
  process_.reset();
}

bool Freeswitch::Running() {
  return process_ && process_->Running();
}

std::string Freeswitch::Api(const std::string& command) const {
  const auto result = testing_support::Run({root_ + "/bin/fs_cli", "-H", "127.0.0.1", "-P",
                                            std::to_string(esl_port_), "-p", esl_password_, "-x", command},
                                           std::chrono::seconds(20));
  return result.out + result.err;
}

std::string Freeswitch::Log() const {
  return testing_support::ReadFile(run_ + "/log/freeswitch.log");
}

// Walks back one newline per line. For "a\nb\nc\n" and 2 lines, the final newline is skipped
// (at=5), rfind finds 3 and then 1, and substr(2) gives "b\nc\n". Asking for more lines than the
// text has returns the whole text.
std::string Tail(const std::string& text, std::size_t lines) {
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (; lines > 0; --lines) {
    if (at == 0) return text;
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at + 1);
}

// Prepends setpriv with a parent-death signal, so the kernel sends SIGKILL to the command when the
// test process that started it dies.
std::vector<std::string> DiesWithUs(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
  return argv;
}

}  // namespace freeswitch_test
