// fakecloud: the fake cloud as a process, for demos and tests of whole
// programs. Makes fresh certificates in --dir, serves until SIGINT or
// SIGTERM, and prints the locator URL and the files a controller needs.

#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "fakecloud/FakeCloud.h"

namespace {

const char* const kUsage =
    "usage: fakecloud --dir DIR [--port N] [--service NAME=URL]… [--fail ENDPOINT=STATUS]…\n"
    "                 [--body ENDPOINT=KIND]… [--token TEXT] [--wrong-json] [--delay-ms N]\n";

const char* const kHelp =
    "Serves a fake cloud (locator, authentication, account and storage services) over\n"
    "HTTPS on 127.0.0.1 with fresh certificates made in DIR, and prints the\n"
    "cloud_locator_url, ca_file and client_cert_file a controller needs.\n"
    "\n"
    "  --dir DIR              where the certificates are made (made when missing)\n"
    "  --port N               the port to listen on (default: any free port)\n"
    "  --service NAME=URL     the URL located for NAME (SIP, SIP-TLS, ACCOUNT, …);\n"
    "                         any text, a URL that is not one included\n"
    "  --fail ENDPOINT=STATUS every answer of ENDPOINT is STATUS with an error record\n"
    "  --body ENDPOINT=KIND   the answers of ENDPOINT carry KIND instead of their record\n"
    "                         (their status stays): deep-arrays ([ 1,200 times, then ]),\n"
    "                         deep-objects (1,100 nested objects)\n"
    "  --token TEXT           the text of every token issued; \\r, \\n, \\t, \\\\ and \\xHH\n"
    "                         stand for the bytes they name\n"
    "  --wrong-json           every 200 answer is a body that is not JSON\n"
    "  --delay-ms N           every answer waits N ms first\n"
    "  --help                 this text\n"
    "\n"
    "ENDPOINT: locator, auth, account, storage or upload.\n";

int Usage() {
  std::cerr << kUsage << "fakecloud --help says more.\n";
  return 2;
}

// |text| with the escapes \r, \n, \t, \\ and \xHH replaced; false for
// another or an incomplete escape.
bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    const char c = text[i];
    if (c == 'r' || c == 'n' || c == 't' || c == '\\') {
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : '\\';
    } else if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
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
  std::vector<std::pair<std::string, fakecloud::FakeCloud::Body>> bodies;
  bool wrongJson = false;
  std::string token;
  long delayMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    std::string name, value;
    fakecloud::FakeCloud::Body body{};
    if (arg == "--help") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    }
    if (arg == "--dir" && hasValue) {
      dir = argv[++i];
    } else if (arg == "--port" && hasValue) {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--service" && hasValue && SplitPair(argv[++i], name, value)) {
      services.emplace_back(name, value);
    } else if (arg == "--fail" && hasValue && SplitPair(argv[++i], name, value)) {
      failures.emplace_back(name, value);
    } else if (arg == "--body" && hasValue && SplitPair(argv[++i], name, value) &&
               fakecloud::FakeCloud::BodyFromName(value, body)) {
      bodies.emplace_back(name, body);
    } else if (arg == "--token" && hasValue && Unescape(argv[++i], token)) {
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
  for (const auto& [endpoint, kind] : bodies) cloud.SetBody(endpoint, kind);
  cloud.SetWrongJson(wrongJson);
  cloud.SetTokenText(token);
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
