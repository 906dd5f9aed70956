// fakecloud: the fake cloud as a process, for demos and tests of whole
// programs. Makes fresh certificates in --dir, serves until SIGINT or
// SIGTERM, and prints the locator URL and the files a controller needs.

#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakecloud/FakeCloud.h"

namespace {

using fakecloud::FakeCloud;

// Printed on a usage error and before kHelp; its lines are matched by kHelp's option list.
const char* const kUsage =
    "usage: fakecloud --dir DIR [--port N] [--service NAME=URL]… [--fail ENDPOINT=STATUS]…\n"
    "                 [--statuses ENDPOINT=S1,S2,…]… [--body ENDPOINT=KIND]… [--token TEXT]\n"
    "                 [--wrong-json] [--delay-ms N] [--first-token-delay-ms N] [--trickle-ms N]\n";

const char* const kHelp =
    "Serves a fake cloud (locator, authentication, account and storage services) over\n"
    "HTTPS on 127.0.0.1 with fresh certificates made in DIR, and prints the\n"
    "cloud_locator_url, ca_file and client_cert_file a controller needs. The switches\n"
    "make it misbehave as a real or hostile cloud may.\n"
    "\n"
    "  --dir DIR              where the certificates are made (made when missing)\n"
    "  --port N               the port to listen on (default: any free port)\n"
    "  --service NAME=URL     the URL located for NAME (SIP, SIP-TLS, ACCOUNT, …): any\n"
    "                         text, a host that is not one included\n"
    "  --fail ENDPOINT=STATUS every answer of ENDPOINT is STATUS with an error record\n"
    "  --statuses ENDPOINT=S1,S2,…\n"
    "                         the next answers of ENDPOINT take these statuses in turn\n"
    "                         (0: answer normally), then answer normally; say 500,500,0\n"
    "                         or 401,200\n"
    "  --body ENDPOINT=KIND   the answers of ENDPOINT carry KIND instead of their record\n"
    "                         (their status stays): deep-arrays ([ 1,200 times, then ]),\n"
    "                         deep-objects (1,100 nested objects), huge (1 MiB),\n"
    "                         wrong-types (each member of another JSON type)\n"
    "  --token TEXT           the text of every token issued; \\r, \\n, \\t, \\\\ and \\xHH\n"
    "                         stand for the bytes they name\n"
    "  --wrong-json           every 200 answer is a body that is not JSON\n"
    "  --delay-ms N           every answer waits N ms first\n"
    "  --first-token-delay-ms N\n"
    "                         the first token answer waits N ms more\n"
    "  --trickle-ms N         answer bodies come one byte every N ms\n"
    "  --help                 this text\n"
    "\n"
    "ENDPOINT: locator, auth, account, storage or upload.\n";

// Exit status 2 marks a bad command line, apart from status 1 for failures at run time.
int Usage(const std::string& why) {
  std::cerr << "fakecloud: " << why << "\n" << kUsage << "fakecloud --help says more.\n";
  return 2;
}

bool IsEndpoint(const std::string& name) {
  static const std::set<std::string> kEndpoints = {"locator", "auth", "account", "storage", "upload"};
  return kEndpoints.count(name) != 0;
}

// Only plain decimal digits, at most nine, so strtol cannot overflow and signs, blanks and hex are
// refused. For example, "65536" with max 65535 and "" both give nullopt, while "0080" gives 80.
std::optional<long> Number(const std::string& text, long max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value <= max ? std::optional<long>(value) : std::nullopt;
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
    // A backslash at the very end is an incomplete escape.
    if (++i == text.size()) return false;
    const char c = text[i];
    if (c == 'r' || c == 'n' || c == 't' || c == '\\') {
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : '\\';
    } else if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // \x needs exactly two hex digits after it; for example "a\x41b" becomes "aAb", and the
      // index skips the two digits it used.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Splits at the first '=': "SIP=sip:x=y" gives name "SIP" and value "sip:x=y". A missing '=' or an
// empty name is refused; an empty value is allowed.
bool SplitPair(const std::string& text, std::string& name, std::string& value) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

// Each comma-separated item must be a number up to 999: "500,500,0" gives {500, 500, 0}, while an
// empty item such as in "500,,0" refuses the whole list. Statuses are appended to |statuses|, and
// at least one is required.
bool Statuses(const std::string& text, std::vector<int>& statuses) {
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    const std::optional<long> status = Number(item, 999);
    if (!status) return false;
    statuses.push_back(static_cast<int>(*status));
  }
  return !statuses.empty();
}

// Applies one switch with its value to |cloud|; empty, or why it is refused.
std::string Apply(const std::string& flag, const std::string& text, FakeCloud& cloud) {
  // The pair split is done once up front; --token and the millisecond switches ignore it because
  // their text is not NAME=VALUE.
  const std::string refused = flag + " " + text + ": ";
  std::string name, value;
  const bool pair = SplitPair(text, name, value);
  if (flag == "--service") {
    if (!pair) return refused + "expected NAME=URL";
    cloud.SetServiceUrl(name, value);
    return std::string();
  }
  if (flag == "--token") {
    std::string token;
    // The whole text is unescaped, '=' included, and only the token text is set, so secrets keep
    // their numbered form.
    if (!Unescape(text, token)) return refused + "an escape other than \\r, \\n, \\t, \\\\ or \\xHH";
    cloud.SetTokenText(token);
    return std::string();
  }
  // These three switches share the range check, up to one hour in milliseconds.
  if (flag == "--delay-ms" || flag == "--first-token-delay-ms" || flag == "--trickle-ms") {
    const std::optional<long> ms = Number(text, 3600000);
    if (!ms) return refused + "expected milliseconds up to an hour";
    const std::chrono::milliseconds span(*ms);
    if (flag == "--delay-ms") cloud.SetDelay(span);
    if (flag == "--first-token-delay-ms") cloud.SetFirstTokenDelay(span);
    if (flag == "--trickle-ms") cloud.SetTrickle(span);
    return std::string();
  }
  // Every remaining switch (--fail, --statuses, --body) needs ENDPOINT=VALUE naming one of the
  // five endpoints.
  if (!pair || !IsEndpoint(name)) return refused + "expected ENDPOINT=… with a known ENDPOINT";
  if (flag == "--fail") {
    const std::optional<long> status = Number(value, 999);
    if (!status) return refused + "expected an HTTP status";
    cloud.FailWith(name, static_cast<int>(*status));
  } else if (flag == "--statuses") {
    std::vector<int> statuses;
    if (!Statuses(value, statuses)) return refused + "expected statuses separated by commas";
    cloud.ScriptStatuses(name, statuses);
  } else {
    // Only --body reaches this branch, because main passes on only the listed valued switches.
    FakeCloud::Body body{};
    if (!FakeCloud::BodyFromName(value, body)) return refused + "an unknown KIND";
    cloud.SetBody(name, body);
  }
  return std::string();
}

// Applies every switch to |cloud|; empty, or why one is refused.
std::string ApplyAll(const std::vector<std::pair<std::string, std::string>>& switches, FakeCloud& cloud) {
  // Stops at the first refused switch; switches before it have already been applied to |cloud|.
  for (const auto& [flag, value] : switches) {
    if (std::string why = Apply(flag, value, cloud); !why.empty()) return why;
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  long port = 0;
  // The cloud needs its certificates before it starts: switches are applied
  // to it once they are made.
  std::vector<std::pair<std::string, std::string>> switches;
  // --wrong-json takes no value, so it is kept apart from the valued switches and set on the cloud
  // directly.
  bool wrongJson = false;
  const std::set<std::string> valued = {
      "--service",   "--fail", "--statuses", "--body", "--token", "--delay-ms", "--first-token-delay-ms",
      "--trickle-ms"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    }
    if (arg == "--wrong-json") {
      wrongJson = true;
      continue;
    }
    // Any other switch must be followed by a value; the message tells a known switch that lacks
    // its value apart from an unknown one.
    if (i + 1 == argc)
      return Usage(arg == "--dir" || arg == "--port" || valued.count(arg) ? arg + " needs a value"
                                                                          : "unknown " + arg);
    const std::string value = argv[++i];
    if (arg == "--dir") {
      dir = value;
    } else if (arg == "--port") {
      const std::optional<long> number = Number(value, 65535);
      if (!number) return Usage("--port " + value + ": expected a port number");
      port = *number;
    } else if (valued.count(arg)) {
      switches.emplace_back(arg, value);
    } else {
      return Usage("unknown " + arg);
    }
  }
  // --dir is the only required switch; --port defaults to 0, any free port.
  if (dir.empty()) return Usage("--dir is needed");
  {
    // Tried first on a cloud that never starts: a bad switch costs no
    // certificates.
    FakeCloud trial{fakecloud::TestPki{}};
    if (std::string why = ApplyAll(switches, trial); !why.empty()) return Usage(why);
  }

  // create_directories succeeds on a directory that already exists, so only a real failure sets
  // |created|.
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
  FakeCloud cloud(pki);
  cloud.SetWrongJson(wrongJson);
  // Its result is not checked: Apply depends only on the flag and text, so a list the trial
  // accepted is accepted again.
  ApplyAll(switches, cloud);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads started later inherit this mask, so SIGINT and SIGTERM stay pending for the sigwait
  // below rather than ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads start
  if (!cloud.Start(error, static_cast<std::uint16_t>(port))) {
    std::cerr << "fakecloud: " << error << "\n";
    return 1;
  }
  // One "key value" line per item, flushed so a parent reading the pipe sees them before the
  // process blocks.
  std::cout << "cloud_locator_url " << cloud.LocatorUrl() << "\n"
            << "ca_file " << pki.caCert << "\n"
            << "client_cert_file " << pki.clientPem << "\n"
            << std::flush;
  int signal = 0;
  // Blocks until SIGINT or SIGTERM arrives, then stops the server and exits with status 0.
  sigwait(&signals, &signal);
  cloud.Stop();
  return 0;
}
