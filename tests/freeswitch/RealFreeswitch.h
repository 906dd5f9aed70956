#pragma once
// A real FreeSWITCH for the suite: the archive unpacked once into the build
// tree, a loopback address of its own per running test, the STUN responder
// its profiles ask, and the FreeSWITCH process with its console client.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Process.h"

namespace freeswitch_test {

// The archive to run: $INTERCOM_FREESWITCH_ARCHIVE, else the one beside the
// checkout (../shared/freeswitch).
std::string ArchivePath();

// The unpacked tree (holding bin/, lib/, conf-minimal/, conf-vanilla/): made
// once per archive content under the build tree, whichever test comes first.
// Empty with |error| set when the archive is absent or cannot be unpacked.
std::string UnpackedFreeswitch(std::string* error);

// A slot of loopback addresses no other running test holds (a lock file
// per slot, released when the process ends): 127.0.BLOCK.SLOT. Block 3 is
// FreeSWITCH's and the controller's, the others are its peers'.
class LoopbackLease {
 public:
  LoopbackLease();
  ~LoopbackLease();
  LoopbackLease(const LoopbackLease&) = delete;
  LoopbackLease& operator=(const LoopbackLease&) = delete;

  std::string Address(int block) const;
  std::string Switch() const { return Address(3); }

 private:
  int slot_ = 0;
  int lock_ = -1;
};

// Answers every STUN Binding Request on |address|:3478 with the request's
// source as MAPPED-ADDRESS, as a public STUN server would.
class StunResponder {
 public:
  explicit StunResponder(const std::string& address);
  ~StunResponder();
  StunResponder(const StunResponder&) = delete;
  StunResponder& operator=(const StunResponder&) = delete;

  int Answered() const { return answered_; }

 private:
  void Serve();

  int socket_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// One FreeSWITCH process: |conf| its configuration folder, |run| where it
// keeps its log, database and certificates; its SIP profiles bind |address|.
class Freeswitch {
 public:
  Freeswitch(std::string root, std::string conf, std::string run, std::string address, int eslPort,
             std::string eslPassword);
  ~Freeswitch();

  void Start();
  // A graceful stop (SIGTERM); its exit status, -1 when it had to be killed.
  int Stop();
  void Kill();
  bool Running();

  // The answer of an api command over the event socket (FreeSWITCH's own
  // console client).
  std::string Api(const std::string& command) const;
  std::string Log() const;
  const std::string& conf() const { return conf_; }
  const std::string& run() const { return run_; }

 private:
  std::string root_, conf_, run_, address_;
  int esl_port_;
  std::string esl_password_;
  int starts_ = 0;
  std::unique_ptr<testing_support::Background> process_;
};

// The last |lines| lines of |text|.
std::string Tail(const std::string& text, std::size_t lines);

// Runs |argv| so that it dies with the test program, however that ends.
std::vector<std::string> DiesWithUs(std::vector<std::string> argv);

}  // namespace freeswitch_test
