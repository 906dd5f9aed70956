#pragma once
// Child processes for end-to-end tests: run to completion or keep running.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when killed or not started
  std::string out;
  std::string err;
};

// Runs a program to completion (bounded by |timeout|) and captures its output.
ProcessResult Run(const std::vector<std::string>& argv,
                  std::chrono::seconds timeout = std::chrono::seconds(60));

// The user tests run programs as when they need one without privileges.
constexpr uid_t kNobody = 65534;
// True when this process may start programs as |uid| (it is root, and not
// kept from changing its user) and, when |program| is given, |uid| may run
// it (a checkout under a private home directory is out of its reach).
bool CanRunAs(uid_t uid, const std::string& program = "");

// A program running in the background; its output goes to a log file. With
// |user| set it runs as that user and group (see CanRunAs).
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::string& logFile,
             uid_t user = static_cast<uid_t>(-1));
  ~Background();  // kills it if still running
  pid_t pid() const { return pid_; }
  // Sends a signal and waits (bounded) for the exit status; -1 if killed.
  int Stop(int signal, std::chrono::seconds timeout = std::chrono::seconds(30));
  bool Running();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A TCP port nothing listens on right now.
int FreePort();
// Waits (bounded) until |path| exists.
bool WaitForPath(const std::string& path, std::chrono::seconds timeout);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace testing_support
