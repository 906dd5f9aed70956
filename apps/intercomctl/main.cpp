// intercomctl: sends one request to intercomd and prints the reply.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "FreeswitchFiles.h"
#include "StatusView.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/ConfigManager.h"
#include "kestrin/System.h"
#include "kestrin/XmlNode.h"

namespace {

constexpr const char* kUsage = R"(usage: intercomctl [--control PATH] NAME [param=value ...]
       intercomctl [--control PATH] state
       intercomctl [--control PATH] journal
       intercomctl [--control PATH] event NAME [value ...]
       intercomctl [--control PATH] dtmf AOR TONES
       intercomctl [--control PATH] freeswitch-config DIR
       intercomctl [--control PATH] status [--json]

options:
  --control PATH      the control socket to use, as it is (see below)
  --help              show this help and exit

Sends the command or UI request NAME with its parameters to intercomd and
prints the reply XML. "state" prints the agent's persisted state, "journal"
what the drivers were told, "event" raises a host system event:
  ip-changed ADDRESS, item-removed ID [SECOND TYPE FOURTH],
  item-renamed ID [NAME TYPE FOURTH], item-moved ID [SECOND THIRD FOURTH],
  project-loaded, users-updated [EMAIL ...]
"dtmf" sends TONES (0-9, A-D, * and #) into the live call of the endpoint
whose address of record is AOR (user@domain), as its panel would.
"status" shows the agent's health on one screen: the event link
(attached, since when, reconnects), FreeSWITCH, the configuration server
(requests answered, refused peers), the endpoints and whether each has
registered since the start, the groups, the comm-server mode, the trunk
and the calls; "--json" prints the same as a JSON object for scripts.
"freeswitch-config" writes the FreeSWITCH files the running agent needs
into DIR (FreeSWITCH's autoload_configs): xml_curl.conf.xml,
event_socket.conf.xml (mode 0600: it holds the password), modules.conf.xml
and, for a FreeSWITCH on this machine, intercom_vars.xml (the controller's
address as FreeSWITCH's local_ip_v4); with ca_file set, the cloud's
authority as cafile.pem into tls_cert_dir. It exits 0 only when all of
them are written, 1 when one cannot be.

Without --control it uses $INTERCOM_CONTROL, else intercomd's default
socket /run/intercom/control.sock (the service's), else
./var/intercomd.sock of the working directory (the demo world's), but only
when nobody but you or root could have put it there: it is theirs, no
link, in a directory of theirs that nobody else may write to. The
service's socket lets in only root and the service's user intercom: run
intercomctl as root (sudo intercomctl ...).

Exit status: 0 on a reply other than "fail" (or no reply), 1 on "fail"
(for dtmf: that endpoint has no live call), 2 on a usage or connection
error, or when intercomd could not carry out the request (a change it
could not save included).
)";

// Usage mistakes share exit status 2 with connection errors.
int UsageError(const std::string& message) {
  std::cerr << "intercomctl: " << message << "\n(see intercomctl --help)\n";
  return 2;
}

// In the working directory.
constexpr const char* kDemoSocket = "./var/intercomd.sock";

// Why the socket |path| (with a directory part) might not be intercomd's:
// empty when only the caller or root could have put it there (a socket, not
// a link, of theirs, in a directory of theirs, not a link, that nobody else
// may write to).
std::string Distrust(const std::string& path) {
  const uid_t self = ::geteuid();
  // "Foreign" means owned by neither the effective user nor root.
  const auto foreign = [self](const struct stat& info) { return info.st_uid != self && info.st_uid != 0; };
  struct stat socket {};
  // lstat examines the link itself, not its target, so a link is reported instead of being
  // followed.
  if (::lstat(path.c_str(), &socket) != 0) return std::strerror(errno);
  if (S_ISLNK(socket.st_mode)) return "it is a link";
  if (!S_ISSOCK(socket.st_mode)) return "it is not a socket";
  if (foreign(socket)) return "it belongs to user " + std::to_string(socket.st_uid);
  // The caller passes a path with a slash: for "./var/intercomd.sock" the directory checked is
  // "./var".
  const std::string dir = path.substr(0, path.rfind('/'));
  struct stat directory {};
  if (::lstat(dir.c_str(), &directory) != 0) return dir + ": " + std::strerror(errno);
  if (S_ISLNK(directory.st_mode)) return "its directory " + dir + " is a link";
  if (foreign(directory))
    return "its directory " + dir + " belongs to user " + std::to_string(directory.st_uid);
  // A group- or other-writable directory would let someone else place a socket there, so either
  // bit is reason enough to distrust it.
  if (directory.st_mode & (S_IWGRP | S_IWOTH)) return "its directory " + dir + " may be written by others";
  return {};
}

// $INTERCOM_CONTROL as it is, else the daemon's default socket, else the
// demo world's socket in the working directory when it is to be trusted.
// False (the message printed) when that one is not.
bool FindControlPath(std::string* path) {
  // The environment value is taken unchecked, without the ownership tests the demo socket gets.
  if (const char* env = std::getenv("INTERCOM_CONTROL")) {
    *path = env;
    return true;
  }
  // When several defaults are named control_socket, the last one wins; when there is none, |path|
  // keeps what the caller passed.
  for (const auto& [name, value] : qv::ConfigManager::Defaults()) {
    if (name == "control_socket") *path = value;
  }
  // The daemon's default socket wins whenever it exists, and the demo socket is considered only
  // when the default is absent and the demo one exists. When neither exists, the default path is
  // kept, so the connect attempt reports the failure.
  if (qv::FileX::Exists(*path) || !qv::FileX::Exists(kDemoSocket)) return true;
  if (const std::string why = Distrust(kDemoSocket); !why.empty()) {
    std::cerr << "intercomctl: not using the control socket " << kDemoSocket
              << " found in the working directory: " << why << " (name it with --control to use it)\n";
    return false;
  }
  *path = kDemoSocket;
  return true;
}

// Sends one control request; false (the message printed) when intercomd
// cannot be asked or answers with an error.
bool Ask(const std::string& control, const std::string& request, intercom_control::Answer* answer) {
  std::string error;
  if (!intercom_control::ControlRequest(control, request, answer, &error)) {
    std::cerr << "intercomctl: " << error << "\n";
    return false;
  }
  // An ERROR answer is printed and handled like a failure to reach intercomd, so callers exit with
  // 2 for both.
  if (answer->kind == intercom_control::Answer::kError) {
    std::cerr << "intercomctl: " << answer->text << "\n";
    return false;
  }
  return true;
}

// Builds a <control> element whose op attribute is |op|, as used for status, freeswitch, state and
// journal.
std::string ControlOp(const std::string& op) {
  auto node = qv::CreateXmlNode("control");
  node->SetAttribute("op", op);
  return node->OuterXml();
}

// Exits 2 when intercomd cannot be asked and 1 when its settings are unusable or a file cannot be
// written. The "wrote" lines appear only after every file is in place.
int FreeswitchConfig(const std::string& control, const std::string& dir) {
  intercom_control::Answer answer;
  if (!Ask(control, ControlOp("freeswitch"), &answer)) return 2;
  auto doc = qv::CreateXmlDocument(answer.text);
  intercomctl::FreeswitchSettings settings;
  std::string error;
  // A reply that does not parse is passed on as null, which ReadFreeswitchSettings reports as no
  // settings.
  if (!intercomctl::ReadFreeswitchSettings(doc ? doc->GetRoot() : nullptr, &settings, &error)) {
    std::cerr << "intercomctl: " << error << "\n";
    return 1;
  }
  const auto files = intercomctl::MakeFreeswitchFiles(settings, dir);
  if (!intercomctl::WriteFreeswitchFiles(files, &error)) {
    std::cerr << "intercomctl: " << error << "\n";
    return 1;
  }
  for (const auto& file : files) std::cout << "wrote " << file.Path() << "\n";
  return 0;
}

int Status(const std::string& control, bool json) {
  intercom_control::Answer answer;
  if (!Ask(control, ControlOp("status"), &answer)) return 2;
  auto doc = qv::CreateXmlDocument(answer.text);
  qv::XmlNode::Ptr status = doc ? doc->GetRoot() : nullptr;
  // An empty reply, a NOREPLY or a root with another name all end here with status 2.
  if (!status || status->GetName() != "status") {
    std::cerr << "intercomctl: intercomd gave no status\n";
    return 2;
  }
  std::cout << (json ? intercomctl::StatusJson(status) : intercomctl::StatusText(status));
  return 0;
}

}  // namespace

// Options may appear anywhere on the line, and a later --control overrides an earlier one.
int main(int argc, char** argv) {
  std::string control;
  bool controlGiven = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--control") {
      if (i + 1 >= argc) return UsageError("--control needs a path");
      control = argv[++i];
      controlGiven = true;
    } else if (arg.rfind("--control=", 0) == 0) {
      control = arg.substr(10);
      controlGiven = true;
    } else if (args.empty() && arg.rfind("--", 0) == 0) {
      return UsageError("unknown option " + arg);
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty()) return UsageError("no request given");
  // A path given with --control skips FindControlPath and its trust checks entirely.
  if (!controlGiven && !FindControlPath(&control)) return 2;

  if (args[0] == "status") {
    // "status --json" selects JSON, while "status --xml" or any third word is a usage error.
    const bool json = args.size() == 2 && args[1] == "--json";
    if (args.size() > 2 || (args.size() == 2 && !json)) return UsageError("status takes only --json");
    return Status(control, json);
  }
  if (args[0] == "freeswitch-config") {
    if (args.size() != 2 || args[1].empty()) return UsageError("freeswitch-config needs a directory");
    return FreeswitchConfig(control, args[1]);
  }
  std::string request;
  if (args[0] == "state" || args[0] == "journal") {
    if (args.size() > 1) return UsageError(args[0] + " takes no arguments");
    request = ControlOp(args[0]);
  } else if (args[0] == "dtmf") {
    if (args.size() != 3) return UsageError("dtmf takes an address of record and the tones");
    // The tones are checked here, before anything is sent.
    if (!intercom_control::IsDtmf(args[2]))
      return UsageError("\"" + args[2] + "\" is not DTMF (0-9, A-D, * and #)");
    auto node = qv::CreateXmlNode("control");
    node->SetAttribute("op", "dtmf");
    node->SetAttribute("aor", args[1]);
    node->SetAttribute("tones", args[2]);
    request = node->OuterXml();
  } else if (args[0] == "event") {
    if (args.size() < 2) return UsageError("event needs a name");
    auto node = qv::CreateXmlNode("control");
    node->SetAttribute("op", "event");
    node->SetAttribute("name", args[1]);
    // Any further words become <arg> children, in order.
    for (std::size_t i = 2; i < args.size(); ++i) node->AddChild("arg", args[i]);
    request = node->OuterXml();
  } else {
    // Any other name is sent as a command message. Each parameter is split at its first '=', so
    // "a=b=c" gives name "a" and value "b=c", "a=" gives an empty value, and "=x" is refused.
    qv::CmdMessage message(args[0]);
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto eq = args[i].find('=');
      if (eq == std::string::npos || eq == 0)
        return UsageError("parameters are name=value, not \"" + args[i] + "\"");
      message.AddParam(args[i].substr(0, eq), "STRING", args[i].substr(eq + 1));
    }
    request = message.ToXml();
  }

  intercom_control::Answer answer;
  if (!Ask(control, request, &answer)) return 2;
  // NOREPLY ends silently with status 0.
  if (answer.kind == intercom_control::Answer::kNoReply) return 0;
  if (!answer.text.empty()) std::cout << answer.text << "\n";
  auto doc = qv::CreateXmlDocument(answer.text);
  // Only a reply whose root element is named "fail" gives 1; an empty or unparseable reply text
  // counts as success.
  bool failed = doc && doc->GetRoot() && doc->GetRoot()->GetName() == "fail";
  return failed ? 1 : 0;
}
