#pragma once
// Small host services: running system commands, files, thread names, the
// controller's identity and addresses, version texts.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "kestrin/Api.h"

namespace boost {
class thread;
}

namespace qv {

// Runs a command line without a shell: the line is split into words at
// blanks and started with posix_spawnp. A first word "sysman" is replaced by
// the program of the "sysman" setting. Returns the exit status, or -1 when
// the program could not be started or was killed by a signal.
QV_API int system(const std::string& commandLine);

// Tests replace what runs the words (the recording sysman); null restores.
using SystemRunner = std::function<int(const std::vector<std::string>& words)>;
QV_API void SetSystemRunner(SystemRunner runner);
QV_API std::vector<std::string> SplitCommandLine(const std::string& commandLine);

class QV_API FileX {
 public:
  // The negated errno on failure (-ENOENT: no such file), else the number of
  // bytes read into |out|.
  static long Load(const std::string& path, std::string& out);
  // Writes atomically and durably with the given mode: a fresh temporary
  // file beside the target (never one that exists, never through a link),
  // fsync, rename, fsync of the directory. A |path| that is a link is written
  // through to its target (see ResolveLinks). 0, or the negated errno.
  static int SaveAtomic(const std::string& path, const std::string& data, unsigned mode);
  // The file |path| names once links at its end are followed: |path| itself
  // when it is no link (or does not exist). Only links owned by this process's
  // user or by root are followed: -EPERM for one another user could have
  // planted, -ELOOP for too many.
  static int ResolveLinks(const std::string& path, std::string* target);
  // Removes what interrupted SaveAtomic calls for |path| left behind.
  static void RemoveTemporaries(const std::string& path);
  // Renames |path| to |path| + |suffix| in its directory, or to that name
  // with "-2", "-3"… when it is taken: nothing already there is replaced.
  // 0 with |moved| set, or the negated errno.
  static int MoveAside(const std::string& path, const std::string& suffix, std::string* moved);
  static bool Exists(const std::string& path);
};

class QV_API KernelX {
 public:
  // Names a thread (the kernel keeps 15 characters).
  static void SetThreadDescription(pthread_t thread, const std::string& name);
  static void SetThreadDescription(std::thread& thread, const std::string& name);
  static void SetThreadDescription(boost::thread& thread, const std::string& name);
};

class QV_API CommonName {
 public:
  static std::string GetCommonName();
};

class QV_API NetworkInterfaces {
 public:
  // This controller's IPv4 address: the world's, else the first non-loopback
  // address of the machine, else empty.
  static std::string ipv4();
  // Every IPv4 and IPv6 address of the machine's interfaces, loopback included.
  static std::vector<std::string> AllAddresses();
};

namespace version {
QV_API std::string major();
QV_API std::string minor();
QV_API std::string build();
QV_API std::string revision();
QV_API std::string get_build_version();
}  // namespace version

}  // namespace qv
