/*
 * Launches sipp scenarios in the background and reads back what they traced. The constructor
 * builds the sipp command line, sending the message trace, errors, <log> output and console output
 * to files that share one prefix in the test's folder, and wraps it in DiesWithUs. The other
 * members wait on the process or read those files; Received reduces the message trace to the first
 * line after each received marker.
 */
#include "Sipp.h"

#include <signal.h>

#include <algorithm>
#include <sstream>

#include "RealFreeswitch.h"

namespace freeswitch_test {

// Scenarios are read from the source tree, not the build tree.
std::string SippScenario(const std::string& scenario) {
  return std::string(INTERCOM_SOURCE_DIR) + "/tests/freeswitch/sipp/" + scenario;
}

Sipp::Sipp(const std::string& dir, const std::string& name, const std::string& scenario,
           const std::string& address, int port, const std::vector<std::string>& args)
    : name_(name), prefix_(dir + "/sipp-" + name) {
  // Media ports above the signalling one: sipp opens them even when it
  // sends no media, and its default (6000) would be shared.
  std::vector<std::string> argv = {"/usr/bin/sipp",
                                   "-sf",
                                   SippScenario(scenario),
                                   "-i",
                                   address,
                                   "-p",
                                   std::to_string(port),
                                   "-mp",
                                   std::to_string(port + 2),
                                   "-nostdin",
                                   "-timeout_error",
                                   "-trace_msg",
                                   "-message_file",
                                   prefix_ + ".messages",
                                   "-trace_err",
                                   "-error_file",
                                   prefix_ + ".errors",
                                   "-trace_logs",
                                   "-log_file",
                                   prefix_ + ".logs"};
  // Caller arguments come after the fixed ones, the remote host among them.
  argv.insert(argv.end(), args.begin(), args.end());
  // One call unless told otherwise.
  if (std::find(args.begin(), args.end(), "-m") == args.end()) argv.insert(argv.end(), {"-m", "1"});
  process_ = std::make_unique<testing_support::Background>(DiesWithUs(argv), prefix_ + ".out");
}

Sipp::~Sipp() {
  // What it has not finished by now is of no more use.
  if (process_->Running()) process_->Stop(SIGKILL);
}

// Polls every 20 ms. Past the deadline the process is killed and that Stop's result is returned;
// otherwise the already ended process is collected with Stop(0).
int Sipp::Wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process_->Running()) {
    if (std::chrono::steady_clock::now() > deadline) return process_->Stop(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return process_->Stop(0);
}

std::string Sipp::Messages() const {
  return testing_support::ReadFile(prefix_ + ".messages");
}

// A line containing "message received" sets the flag, and the next non-empty line, the start line,
// is kept. The CR is stripped first because SIP lines end in CRLF. From "… message received …",
// "", "SIP/2.0 200 OK", "Via: …", only "SIP/2.0 200 OK" is kept.
std::vector<std::string> Sipp::Received() const {
  std::vector<std::string> lines;
  std::istringstream in(Messages());
  std::string line;
  bool received = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("message received") != std::string::npos) {
      received = true;
    } else if (received && !line.empty()) {
      lines.push_back(line);
      received = false;
    }
  }
  return lines;
}

std::string Sipp::Logged() const {
  return testing_support::ReadFile(prefix_ + ".logs");
}

// Keeps the report short: 15 lines each of output and errors, and 60 of the message trace, since
// whole SIP exchanges run longer.
std::string Sipp::Diagnosis() const {
  return "--- sipp " + name_ + " (output) ---\n" + Tail(testing_support::ReadFile(prefix_ + ".out"), 15) +
         "\n--- sipp " + name_ + " (errors) ---\n" +
         Tail(testing_support::ReadFile(prefix_ + ".errors"), 15) + "\n--- sipp " + name_ +
         " (messages) ---\n" + Tail(Messages(), 60) + "\n";
}

}  // namespace freeswitch_test
