// fsemu: a FreeSWITCH stand-in for tests and for trying the agent by hand.
//   fsemu esl       serves the event socket and prints what clients send
//   fsemu xml-curl  posts one mod_xml_curl lookup and prints the answer

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fsemu/EslServer.h"
#include "fsemu/FreeswitchConf.h"
#include "fsemu/InfoBridge.h"
#include "fsemu/ScriptRunner.h"
#include "fsemu/XmlCurlClient.h"
#include "fsemu/XmlCurlForm.h"

namespace {

// Exit status for every command-line mistake; main returns it for a missing or unknown command,
// and both subcommands return it through UsageError, which matches the "2 on a usage error"
// promised in kXmlCurlUsage.
constexpr int kUsageError = 2;

// Printed to standard output when help is asked for, and to standard error, after the message,
// when the command is missing or unknown.
const char kUsage[] =
    "usage: fsemu esl [options]\n"
    "       fsemu xml-curl [options]\n"
    "       fsemu --help\n"
    "\n"
    "A FreeSWITCH stand-in. 'fsemu esl --help' and 'fsemu xml-curl --help' tell more.\n";

const char kEslUsage[] =
    "usage: fsemu esl [--port 8021] [--password TideRun] [--script FILE] [--unknown-api-error]\n"
    "                 [--event-socket-conf FILE]\n"
    "                 [--peer-port N] [--record FILE]\n"
    "                 [--subscription-delay MS|never] [--api-delay MS|never] [--refuse-subscriptions]\n"
    "                 [--drop-after-login] [--no-goodbye]\n"
    "\n"
    "Serves FreeSWITCH's event socket on 127.0.0.1 in the foreground and prints every\n"
    "command a client sends. Commands that drive it are read from FILE, or else from\n"
    "standard input, one a line:\n"
    "  sleep MS | wait-client [MS] | event FILE.json | json {...} | raw TEXT\n"
    "  api-reply PREFIX = BODY | drop | drop-on-api N [TIMES] | shutdown [LINGER_MS] | refuse on|off\n"
    "  reply-delay VERB MS|never [COUNT] | malformed | oversized BYTES | channels N | quit\n"
    "After the last command it keeps serving until interrupted (Ctrl-C).\n"
    "\n"
    "  --port N              port to listen on (0 picks a free one)\n"
    "  --password P          password clients must send with 'auth'\n"
    "  --script FILE         read the commands from FILE\n"
    "  --event-socket-conf FILE  take the port and password from FreeSWITCH's event_socket.conf.xml\n"
    "  --unknown-api-error   answer api commands without a reply with -ERR ... Command not found!\n"
    "  --peer-port N         also serve a second switch's event socket on N (a second controller's):\n"
    "                        a SIP INFO either one is told to send reaches the other as RECV_INFO\n"
    "  --record FILE         append one line per command received to FILE, written as it\n"
    "                        arrives (so a killed fsemu keeps what it had received):\n"
    "                        PID SEQ CONNECTION COMMAND-LINE [| BODY, line breaks as \\n]\n"
    "\n"
    "A switch that misbehaves, as real ones do or an attacker could:\n"
    "  --subscription-delay MS|never  answer every 'event ...' MS late, or never\n"
    "  --api-delay MS|never           the same for every 'api ...'\n"
    "  --refuse-subscriptions         answer every 'event ...' with -ERR\n"
    "  --drop-after-login             close each client right after accepting its password\n"
    "  --no-goodbye                   on SIGINT/SIGTERM close the clients without a word (as a\n"
    "                                 killed switch); by default they get SHUTDOWN, the\n"
    "                                 disconnect notice and the close, as from a real one\n";

const char kXmlCurlUsage[] =
    "usage: fsemu xml-curl --section directory|configuration|dialplan [options]\n"
    "\n"
    "Posts one lookup as FreeSWITCH's mod_xml_curl does and prints the answer's body.\n"
    "Exit status: 0 on HTTP 200, 1 otherwise, 2 on a usage error.\n"
    "\n"
    "  --url URL                     where to post (default http://127.0.0.1:8095/)\n"
    "  --xml-curl-conf FILE          post where FreeSWITCH's xml_curl.conf.xml binds the section,\n"
    "                                with its time-out\n"
    "  --section S                   directory, configuration or dialplan\n"
    "  configuration:\n"
    "    --key-value FILE            sofia.conf, acl.conf or any other file name\n"
    "    --profile P                 sofia.conf for one profile\n"
    "  directory:\n"
    "    --action sip_auth|user_call with --user U --domain D\n"
    "    --purpose gateways          with --profile P\n"
    "    --purpose network-list      with --domain D\n"
    "  dialplan:\n"
    "    --from USER@HOST --to USER@HOST [--profile P]\n"
    "  --user-agent UA               SIP user agent (sip_auth, dialplan)\n"
    "  --field NAME=VALUE            change or add a form field (repeatable)\n"
    "  --timeout MS                  give up after MS (default 10000)\n"
    "  --show-request                print the encoded request body on standard error\n";

// "--name value" and "--name=value"; flags listed in |flags| take no value.
struct Options {
  // Option name without its leading "--", mapped to the last value given; a repeated option
  // overwrites the earlier one, and each flag present is stored as "1".
  std::map<std::string, std::string> values;
  // Every --field value in the order given, kept apart from values so that repeats accumulate
  // instead of overwriting.
  std::vector<std::string> fields;
  bool help = false;
  // The first problem found; Parse stops there, so values and fields may hold only the options
  // before it.
  std::string error;
};

// Walks argv from index 0, so callers pass only the arguments after the subcommand. Help is only
// noted, so with "--help --bogus" help is set and the caller prints usage with status 0, but with
// "--bogus --help" Parse returns at --bogus before seeing --help and the caller reports the error.
Options Parse(int argc, char** argv, const std::vector<std::string>& known,
              const std::vector<std::string>& flags) {
  Options options;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    // A prefix test: a bare word, or a single-dash option other than -h, stops parsing with an
    // error.
    if (arg.rfind("--", 0) != 0) {
      options.error = "unexpected argument: " + arg;
      return options;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool hasValue = false;
    // Splits at the first '=', so "--field=a=b" yields name "field" and value "a=b".
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    const bool isFlag = std::find(flags.begin(), flags.end(), name) != flags.end();
    // The name is looked up only after any "=value" is removed, so "--port=1" and "--port 1" are
    // checked the same way.
    if (!isFlag && std::find(known.begin(), known.end(), name) == known.end()) {
      options.error = "unknown option: --" + name;
      return options;
    }
    if (isFlag) {
      if (hasValue) {
        options.error = "--" + name + " takes no value";
        return options;
      }
      options.values[name] = "1";
      continue;
    }
    // Without "=", the next argument is taken as the value whatever it looks like: "--port --help"
    // gives port the value "--help", which ParseInt later rejects.
    if (!hasValue) {
      if (i + 1 >= argc) {
        options.error = "--" + name + " needs a value";
        return options;
      }
      value = argv[++i];
    }
    if (name == "field")
      options.fields.push_back(value);
    else
      options.values[name] = value;
  }
  return options;
}

// Accepts only plain decimal digits, so signs, spaces and empty text fail. The limit of 9 digits
// keeps atoi below 999,999,999, well under INT_MAX, so it cannot overflow. Leading zeros pass:
// "007" gives 7. Out of range fails: "65536" with high 65535. On failure *out is left untouched,
// so the caller's default survives.
bool ParseInt(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int value = std::atoi(text.c_str());
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// Prints the message, a blank line and the full usage to standard error, and yields the usage exit
// status for the caller to return.
int UsageError(const std::string& message, const char* usage) {
  std::cerr << "fsemu: " << message << "\n\n" << usage;
  return kUsageError;
}

// Reads lines from a descriptor, giving up when |quitFd| becomes readable.
class LineReader {
 public:
  // Borrows both descriptors; closing them stays with the caller.
  LineReader(int fd, int quitFd) : fd_(fd), quit_fd_(quitFd) {}

  // False at the end of input or on quit (see Quit()).
  bool Next(std::string* line) {
    // A complete buffered line is handed out before any poll, so lines already read are returned
    // even after the quit descriptor becomes readable; quit is noticed only when more input is
    // needed.
    while (true) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        *line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return true;
      }
      // At end of input a last line without a newline is still returned once; the next call finds
      // the buffer empty and returns false.
      if (eof_) {
        if (buffer_.empty()) return false;
        line->swap(buffer_);
        buffer_.clear();
        return true;
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {quit_fd_, POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      // Quit is checked before reading, so when both descriptors are readable, quitting wins and
      // pending input is ignored.
      if (fds[1].revents & POLLIN) {
        quit_ = true;
        return false;
      }
      char chunk[4096];
      // errno is consulted only after a failed read: an interrupted read retries, while end of
      // file or any other error ends the input.
      const ssize_t n = ::read(fd_, chunk, sizeof(chunk));
      if (n > 0)
        buffer_.append(chunk, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        eof_ = true;
    }
  }
  // Lets the caller tell a quit apart from plain end of input, since after end of input RunEsl
  // still waits for a signal.
  bool Quit() const { return quit_; }

 private:
  int fd_;
  int quit_fd_;
  std::string buffer_;
  bool eof_ = false;
  bool quit_ = false;
};

// Loops over partial writes and retries interrupted ones. A zero-length write or an error returns
// false, possibly after part of the text was written.
bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// "CONNECTION COMMAND-LINE [| BODY]\n", with line breaks and backslashes of
// the body escaped so that each command stays on one line.
std::string RecordLine(const fsemu::EslCommand& command) {
  // Only the connection, the command line and the body are recorded, not the headers. For
  // connection 3, line "api status" and body "a\nb", the result is "3 api status | a\\nb\n".
  // Backslashes are doubled so that an escaped newline can be told apart from a literal backslash
  // followed by n in the body.
  std::string line = std::to_string(command.connection) + " " + command.line;
  if (!command.body.empty()) {
    line += " | ";
    for (const char c : command.body) {
      if (c == '\n')
        line += "\\n";
      else if (c == '\r')
        line += "\\r";
      else if (c == '\\')
        line += "\\\\";
      else
        line += c;
    }
  }
  return line + "\n";
}

// Runs in a fixed order: validate options, open the script and record files, block signals, start
// the signal thread, configure and start the servers, feed the script lines to the runner, wait
// for a signal, say goodbye, stop the servers, end the signal thread and close descriptors.
int RunEsl(int argc, char** argv) {
  const Options options =
      Parse(argc, argv,
            {"port", "password", "script", "peer-port", "event-socket-conf", "record", "subscription-delay",
             "api-delay"},
            {"unknown-api-error", "refuse-subscriptions", "drop-after-login", "no-goodbye"});
  if (options.help) {
    std::cout << kEslUsage;
    return 0;
  }
  if (!options.error.empty()) return UsageError(options.error, kEslUsage);
  // Port 0 lets the server choose; the port actually bound is printed from server.Port().
  int port = 8021;
  if (options.values.count("port") && !ParseInt(options.values.at("port"), 0, 65535, &port)) {
    return UsageError("--port needs a number from 0 to 65535", kEslUsage);
  }
  // -1 means no peer server; 0 is accepted and, like --port, picks a free port.
  int peerPort = -1;
  if (options.values.count("peer-port") && !ParseInt(options.values.at("peer-port"), 0, 65535, &peerPort)) {
    return UsageError("--peer-port needs a number from 0 to 65535", kEslUsage);
  }
  std::string password =
      options.values.count("password") ? options.values.at("password") : fsemu::EslServer::kDefaultPassword;
  // Applied after --port and --password, so the conf file's port and password win over both.
  if (options.values.count("event-socket-conf")) {
    fsemu::EventSocketSettings conf;
    std::string error;
    if (!fsemu::ReadEventSocketConf(options.values.at("event-socket-conf"), &conf, &error)) {
      std::cerr << "fsemu: " << error << "\n";
      return 1;
    }
    port = conf.port;
    password = conf.password;
  }
  int subscriptionDelay = 0;
  int apiDelay = 0;
  // Each pair ties an option name to the int it sets; the pointer is copied, so writes through
  // delay reach subscriptionDelay or apiDelay. Values may be 0 to 3600000 ms, that is, up to one
  // hour.
  for (auto [name, delay] : {std::pair<const char*, int*>{"subscription-delay", &subscriptionDelay},
                             std::pair<const char*, int*>{"api-delay", &apiDelay}}) {
    if (!options.values.count(name)) continue;
    const std::string& text = options.values.at(name);
    if (text == "never") {
      *delay = fsemu::EslServer::kNever;
    } else if (!ParseInt(text, 0, 3600000, delay)) {
      return UsageError(std::string("--") + name + " needs milliseconds or never", kEslUsage);
    }
  }
  // Without --script the commands come from standard input and baseDir stays empty.
  int inputFd = STDIN_FILENO;
  std::string baseDir;
  if (options.values.count("script")) {
    const std::string& script = options.values.at("script");
    inputFd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0) {
      std::cerr << "fsemu: cannot read " << script << "\n";
      return 1;
    }
    // baseDir, handed to ScriptRunner, is the script's directory: "tests/run.txt" gives "tests",
    // and a path with no slash gives ".".
    const size_t slash = script.rfind('/');
    baseDir = slash == std::string::npos ? "." : script.substr(0, slash);
  }
  int recordFd = -1;
  if (options.values.count("record")) {
    const std::string& record = options.values.at("record");
    // O_APPEND lets several runs share one record file; each line goes out in a single WriteAll
    // call.
    recordFd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (recordFd < 0) {
      std::cerr << "fsemu: cannot write " << record << "\n";
      // The only descriptor open at this point is the script's, so it is the only one closed
      // before returning.
      if (inputFd != STDIN_FILENO) ::close(inputFd);
      return 1;
    }
  }

  // Signals go to one thread, which wakes the main thread through a pipe;
  // the mask is set before any other thread exists, so they inherit it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int quitPipe[2];
  // The read end is polled by LineReader, by sleeper and by the final wait. The single byte is
  // never read, so once written it keeps every later poll seeing the pipe readable, and one signal
  // ends all of those waits.
  if (::pipe2(quitPipe, O_CLOEXEC) != 0) {
    std::cerr << "fsemu: pipe failed\n";
    return 1;
  }
  // Waits for exactly one SIGINT or SIGTERM, then wakes the rest through the pipe; it is joined at
  // the end.
  std::thread signalThread([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    const char byte = 'q';
    [[maybe_unused]] const ssize_t n = ::write(quitPipe[1], &byte, 1);
  });

  // say is called from the command callback, from the bridge's printer and from the main loop; the
  // mutex keeps their lines from interleaving.
  std::mutex output;
  auto say = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(output);
    std::cout << text << std::endl;
  };

  // Behaviour is configured before Start so that the first client already sees the delays and
  // refusals.
  fsemu::EslServer server(port, password);
  server.SetUnknownApiIsError(options.values.count("unknown-api-error") > 0);
  server.SetReplyDelay("event", subscriptionDelay);
  server.SetReplyDelay("api", apiDelay);
  server.SetRefuseSubscriptions(options.values.count("refuse-subscriptions") > 0);
  server.SetDropAfterLogin(options.values.count("drop-after-login") > 0);
  // The printed form is, for example, "peer [2] api status", with each header on its own indented
  // line and then the body.
  auto print = [&](const std::string& who, const fsemu::EslCommand& command) {
    std::string text = who + "[" + std::to_string(command.connection) + "] " + command.line;
    for (const auto& header : command.headers) text += "\n    " + header.first + ": " + header.second;
    if (!command.body.empty()) text += "\n    (body) " + command.body;
    say(text);
  };
  // The process id and a running sequence number prefix each record line, so lines appended to one
  // file by several runs can be told apart.
  const std::string pid = std::to_string(::getpid());
  unsigned long long recorded = 0;
  server.SetCommandCallback([&](const fsemu::EslCommand& command) {
    print("", command);
    if (recordFd < 0) return;
    // One write per line: several fsemu runs may append to the same file.
    const std::string line = pid + " " + std::to_string(++recorded) + " " + RecordLine(command);
    if (!WriteAll(recordFd, line)) std::cerr << "fsemu: cannot write the record\n";
  });
  std::unique_ptr<fsemu::EslServer> peer;
  std::unique_ptr<fsemu::InfoBridge> bridge;
  int status = 0;
  if (!server.Start()) {
    std::cerr << "fsemu: cannot listen on 127.0.0.1:" << port << ": " << server.LastError() << "\n";
    status = 1;
  } else if (peerPort >= 0 && !(peer = std::make_unique<fsemu::EslServer>(peerPort, password))->Start()) {
    std::cerr << "fsemu: cannot listen on 127.0.0.1:" << peerPort << ": " << peer->LastError() << "\n";
    status = 1;
    server.Stop();
  } else {
    say("fsemu: event socket on 127.0.0.1:" + std::to_string(server.Port()));
    if (peer) {
      // The bridge exists only when both servers run; a non-zero side is printed with the "peer "
      // prefix.
      bridge = std::make_unique<fsemu::InfoBridge>(
          server, *peer,
          [&](int side, const fsemu::EslCommand& command) { print(side ? "peer " : "", command); });
      say("fsemu: peer event socket on 127.0.0.1:" + std::to_string(peer->Port()));
    }
    // Returns true when the whole pause passed with no quit, and false as soon as the quit pipe is
    // readable or poll fails.
    auto sleeper = [&](int ms) {
      pollfd fd{quitPipe[0], POLLIN, 0};
      return ::poll(&fd, 1, ms) == 0;
    };
    fsemu::ScriptRunner runner(server, baseDir, sleeper);
    LineReader reader(inputFd, quitPipe[0]);
    std::string line;
    bool quit = false;
    // Ends on a quit command, at end of input, or when LineReader sees the quit pipe.
    while (!quit && reader.Next(&line)) {
      std::string message;
      const auto outcome = runner.RunLine(line, &message);
      // Errors go to standard error; other non-empty messages go to standard output through say.
      if (outcome == fsemu::ScriptRunner::Outcome::Error)
        std::cerr << "fsemu: " << message << "\n";
      else if (!message.empty())
        say(message);
      quit = outcome == fsemu::ScriptRunner::Outcome::Quit;
    }
    // After the script ends normally, keeps serving until a signal arrives; if the loop already
    // stopped because of a quit, no further wait happens.
    if (!quit && !reader.Quit()) {
      pollfd fd{quitPipe[0], POLLIN, 0};
      while (::poll(&fd, 1, -1) < 0) {
      }
    }
    // The bridge is dropped before the goodbye and the stops, so nothing else runs through it
    // while the servers close.
    bridge.reset();
    if (options.values.count("no-goodbye") == 0) {
      // As a real switch stopping: SHUTDOWN, the notice, then the close.
      for (fsemu::EslServer* each : {&server, peer.get()}) {
        // The list may hold a null peer, which is skipped. The wait of up to 2000 ms for clients
        // to disconnect happens only when EmitShutdown reports clients that were told.
        if (each && each->EmitShutdown() > 0) each->WaitForClientCount(0, 2000);
      }
    }
    // The peer stops before the main server, in the reverse of their start order.
    if (peer) peer->Stop();
    server.Stop();
  }
  // Ends the signal thread if no signal came: SIGTERM is blocked, its sigwait
  // takes it, so nothing is killed.
  pthread_kill(signalThread.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  // Joining is needed before the std::thread is destroyed, or the program terminates.
  signalThread.join();
  // The script descriptor is closed only when a script was opened; standard input is left open.
  if (inputFd != STDIN_FILENO) ::close(inputFd);
  if (recordFd >= 0) ::close(recordFd);
  ::close(quitPipe[0]);
  ::close(quitPipe[1]);
  return status;
}

bool SplitAddress(const std::string& text, std::string* user, std::string* host) {
  const size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
  *user = text.substr(0, at);
  *host = text.substr(at + 1);
  return true;
}

// Builds the form for the chosen section, applies the --field overrides, resolves the URL and
// time-out, posts the form and prints the body. The return value is 0 only for HTTP 200, 1 for
// other failures and 2 for usage errors.
int RunXmlCurl(int argc, char** argv) {
  const Options options = Parse(argc, argv,
                                {"url", "section", "user", "domain", "action", "key-value", "profile",
                                 "purpose", "from", "to", "user-agent", "field", "timeout", "xml-curl-conf"},
                                {"show-request"});
  if (options.help) {
    std::cout << kXmlCurlUsage;
    return 0;
  }
  if (!options.error.empty()) return UsageError(options.error, kXmlCurlUsage);
  // Missing options and options given an empty value both yield "", so "--profile=" counts as
  // absent.
  auto value = [&](const char* name) {
    const auto it = options.values.find(name);
    return it == options.values.end() ? std::string() : it->second;
  };
  // The default is 10 seconds; an explicit --timeout must be 1 to 3600000 ms.
  int timeoutMs = 10000;
  if (!value("timeout").empty() && !ParseInt(value("timeout"), 1, 3600000, &timeoutMs)) {
    return UsageError("--timeout needs milliseconds", kXmlCurlUsage);
  }

  // Built once, so every field of this request carries the same switch identity and time stamp.
  const fsemu::RequestContext context;
  const std::string section = value("section");
  fsemu::XmlCurlForm form;
  if (section == "configuration") {
    const std::string keyValue = value("key-value");
    if (keyValue.empty()) return UsageError("configuration needs --key-value", kXmlCurlUsage);
    // Without --profile the empty profile yields the boot-time sofia.conf lookup; with one it asks
    // for that profile only.
    if (keyValue == "sofia.conf")
      form = fsemu::xmlcurl::SofiaConf(context, value("profile"));
    else
      form = fsemu::xmlcurl::Configuration(context, keyValue);
  } else if (section == "directory") {
    const std::string action = value("action");
    const std::string purpose = value("purpose");
    // Giving both is rejected. An unrecognised action given without a purpose falls through to the
    // final error below.
    if (!action.empty() && !purpose.empty()) {
      return UsageError("directory takes --action or --purpose, not both", kXmlCurlUsage);
    }
    if (action == "sip_auth" || action == "user_call") {
      if (value("user").empty() || value("domain").empty()) {
        return UsageError(action + " needs --user and --domain", kXmlCurlUsage);
      }
      if (action == "sip_auth") {
        // For fills the fields that follow from user and domain; the user agent and profile are
        // replaced only when given.
        auto request = fsemu::SipAuthRequest::For(value("user"), value("domain"));
        if (!value("user-agent").empty()) request.user_agent = value("user-agent");
        if (!value("profile").empty()) request.profile = value("profile");
        form = fsemu::xmlcurl::SipAuth(context, request);
      } else {
        form = fsemu::xmlcurl::UserCall(context, value("user"), value("domain"));
      }
    } else if (purpose == "gateways") {
      if (value("profile").empty()) return UsageError("gateways needs --profile", kXmlCurlUsage);
      form = fsemu::xmlcurl::Gateways(context, value("profile"));
    } else if (purpose == "network-list") {
      if (value("domain").empty()) return UsageError("network-list needs --domain", kXmlCurlUsage);
      form = fsemu::xmlcurl::NetworkList(context, value("domain"));
    } else {
      return UsageError("directory needs --action sip_auth|user_call or --purpose gateways|network-list",
                        kXmlCurlUsage);
    }
  } else if (section == "dialplan") {
    fsemu::DialplanRequest request;
    if (!value("from").empty() && !SplitAddress(value("from"), &request.from_user, &request.from_host)) {
      return UsageError("--from needs USER@HOST", kXmlCurlUsage);
    }
    if (!value("to").empty() && !SplitAddress(value("to"), &request.to_user, &request.to_host)) {
      return UsageError("--to needs USER@HOST", kXmlCurlUsage);
    }
    if (!value("user-agent").empty()) request.user_agent = value("user-agent");
    if (!value("profile").empty()) request.profile = value("profile");
    form = fsemu::xmlcurl::Dialplan(context, request);
  } else if (section.empty()) {
    return UsageError("--section is required", kXmlCurlUsage);
  } else {
    return UsageError("unknown section: " + section, kXmlCurlUsage);
  }
  // Overrides run after the builder, so Set replaces a field the builder filled, in place, or
  // appends a new one. "a=b=c" sets a to "b=c", an empty value is allowed, and an empty name is
  // rejected.
  for (const auto& field : options.fields) {
    const size_t equals = field.find('=');
    if (equals == std::string::npos || equals == 0)
      return UsageError("--field needs NAME=VALUE", kXmlCurlUsage);
    form.Set(field.substr(0, equals), field.substr(equals + 1));
  }

  // The body is printed before the conf lookup and the post, so it appears even when either of
  // them fails.
  if (!value("show-request").empty()) std::cerr << form.Encode() << "\n";
  std::string url = value("url").empty() ? fsemu::XmlCurlClient::kDefaultUrl : value("url");
  // The binding's URL replaces --url, and its time-out, when positive, replaces --timeout: 5
  // seconds becomes 5000 ms.
  if (!value("xml-curl-conf").empty()) {
    fsemu::XmlCurlBinding binding;
    std::string error;
    if (!fsemu::FindXmlCurlBinding(value("xml-curl-conf"), section, &binding, &error)) {
      std::cerr << "fsemu: " << error << "\n";
      return 1;
    }
    url = binding.url;
    if (binding.timeout_seconds > 0) timeoutMs = binding.timeout_seconds * 1000;
  }
  const fsemu::HttpResponse response = fsemu::XmlCurlClient(url, timeoutMs).Post(form);
  // A status of 0 means no HTTP answer was obtained; only the error text is printed then.
  if (response.status == 0) {
    std::cerr << "fsemu: " << url << ": " << response.error << "\n";
    return 1;
  }
  // The body is printed even for a non-200 answer, with a newline added when it lacks one, before
  // the failure is reported.
  std::cout << response.body;
  if (!response.body.empty() && response.body.back() != '\n') std::cout << "\n";
  if (response.status != 200) {
    std::cerr << "fsemu: HTTP " << response.status << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Passing argv + 2 drops the program name and the subcommand, so Parse sees only the options,
// starting at index 0.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return kUsageError;
  }
  const std::string command = argv[1];
  // "help" is accepted as well as the flags and, like them, prints to standard output with status
  // 0.
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "esl") return RunEsl(argc - 2, argv + 2);
  if (command == "xml-curl") return RunXmlCurl(argc - 2, argv + 2);
  std::cerr << "fsemu: unknown command: " << command << "\n\n" << kUsage;
  return kUsageError;
}
