#pragma once
// sipp endpoints: one scenario of tests/freeswitch/sipp per process, run in
// the background with every message it sent and received traced to a file.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"

namespace freeswitch_test {

class Sipp {
 public:
  // Runs |scenario| (a file name in tests/freeswitch/sipp) from
  // |address|:|port| (and media ports up to |port| + 5) with the further sipp arguments |args| (the remote
  // host, "-s", "-key", …), once; its files go into |dir|.
  Sipp(const std::string& dir, const std::string& name, const std::string& scenario,
       const std::string& address, int port, const std::vector<std::string>& args);
  ~Sipp();

  // Waits (bounded) for the scenario to end: its exit status (0: it went
  // as written), -1 when it had to be stopped.
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(60));
  bool Running() { return process_->Running(); }

  // Every message, as sipp traced it.
  std::string Messages() const;
  // The first lines (request or status lines) of the messages received.
  std::vector<std::string> Received() const;
  // What the scenario's <log> actions wrote.
  std::string Logged() const;
  // What to look at when a test fails.
  std::string Diagnosis() const;

 private:
  std::string name_;
  std::string prefix_;
  std::unique_ptr<testing_support::Background> process_;
};

// The scenario file's path.
std::string SippScenario(const std::string& scenario);

}  // namespace freeswitch_test
