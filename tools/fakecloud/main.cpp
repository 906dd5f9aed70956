// fakecloud: the fake cloud as a process, for demos and tests of whole
// programs. Makes fresh certificates in --dir, serves until SIGINT or
// SIGTERM, and prints the locator URL and the files a controller needs.

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "fakecloud/FakeCloud.h"

namespace {

int Usage() {
  std::cerr << "usage: fakecloud --dir DIR [--port N] [--service NAME=URL]… [--fail ENDPOINT=STATUS]…\n"
               "                 [--wrong-json] [--delay-ms N]\n"
               "ENDPOINT: locator, auth, account, storage or upload\n";
  return 2;
}

bool SplitPair(const std::string& text, std::string& name, std::string& value) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  long port = 0;
  std::vector<std::pair<std::string, std::string>> services, failures;
  bool wrongJson = false;
  long delayMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    std::string name, value;
    if (arg == "--dir" && hasValue) {
      dir = argv[++i];
    } else if (arg == "--port" && hasValue) {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--service" && hasValue && SplitPair(argv[++i], name, value)) {
      services.emplace_back(name, value);
    } else if (arg == "--fail" && hasValue && SplitPair(argv[++i], name, value)) {
      failures.emplace_back(name, value);
    } else if (arg == "--wrong-json") {
      wrongJson = true;
    } else if (arg == "--delay-ms" && hasValue) {
      delayMs = std::strtol(argv[++i], nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (dir.empty() || port < 0 || port > 65535 || delayMs < 0) return Usage();

  std::error_code created;
  std::filesystem::create_directories(dir, created);
  if (created) {
    std::cerr << "fakecloud: cannot make " << dir << ": " << created.message() << "\n";
    return 1;
  }
  fakecloud::TestPki pki;
  std::string error;
  if (!fakecloud::TestPki::Make(dir, pki, error)) {
    std::cerr << "fakecloud: " << error << "\n";
    return 1;
  }
  fakecloud::FakeCloud cloud(pki);
  for (const auto& [service, url] : services) cloud.SetServiceUrl(service, url);
  for (const auto& [endpoint, status] : failures) cloud.FailWith(endpoint, std::atoi(status.c_str()));
  cloud.SetWrongJson(wrongJson);
  cloud.SetDelay(std::chrono::milliseconds(delayMs));

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start
  if (!cloud.Start(error, static_cast<std::uint16_t>(port))) {
    std::cerr << "fakecloud: " << error << "\n";
    return 1;
  }
  std::cout << "cloud_locator_url " << cloud.LocatorUrl() << "\n"
            << "ca_file " << pki.caCert << "\n"
            << "client_cert_file " << pki.clientPem << "\n"
            << std::flush;
  int signal = 0;
  sigwait(&signals, &signal);
  cloud.Stop();
  return 0;
}
