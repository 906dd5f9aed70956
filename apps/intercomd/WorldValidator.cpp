/*
 * Runs "intercomd --check". CheckWorld picks the user and unit to check as, asks systemd about the
 * unit, and when there is a user forks into it through RunAsUser. CheckAs then reads the world
 * text as that user and prints the problems that WorldValidator::Check gathers. Check lays the
 * defaults, the world's settings and the command-line overrides into one map, in that order, then
 * checks setting values, the paths the start needs, the agent library and each device's driver
 * attributes. Paths resolve against the unit's working directory and are judged against its
 * sandbox. Exit status 0 means no problems, 2 means some.
 */
#include "WorldValidator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <optional>

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/filesystem.hpp>

#include "Daemon.h"
#include "Drivers.h"
#include "World.h"
#include "kestrin/ConfigManager.h"
#include "kestrin/System.h"
#include "kestrin/Text.h"
#include "kestrin/XmlNode.h"

namespace intercomd {
namespace {

using Settings = std::map<std::string, std::string>;
using Problems = std::vector<std::string>;

// Without '/', any IPv4 or IPv6 address is accepted. With '/', it must parse as an IPv4 network,
// or failing that as an IPv6 network.
bool IsAddressOrNetwork(const std::string& text) {
  boost::system::error_code error;
  if (text.find('/') == std::string::npos) {
    boost::asio::ip::make_address(text, error);
    return !error;
  }
  boost::asio::ip::make_network_v4(text, error);
  if (!error) return true;
  error.clear();
  boost::asio::ip::make_network_v6(text, error);
  return !error;
}

// Judged by spelling only, with no name lookup.
bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// |path| as the service sees it: relative to its working directory.
boost::filesystem::path Resolve(const std::string& path, const ServiceView& service) {
  boost::system::error_code error;
  const boost::filesystem::path base = service.workingDirectory.empty()
                                           ? boost::filesystem::current_path(error)
                                           : boost::filesystem::path(service.workingDirectory);
  // An absolute |path| keeps its own root; a relative one joins |base|. Without a working
  // directory, |base| is the checking process's current directory.
  return boost::filesystem::absolute(path, base).lexically_normal();
}

// A directory that exists, or one intercomd can make: its nearest existing
// ancestor is a directory we may write to.
bool DirectoryUsable(const std::string& path, const ServiceView& service) {
  // Walks up to the nearest ancestor that exists and asks whether it is a writable, searchable
  // directory. For "/var/lib/intercom/snap" with only /var/lib present, /var/lib is asked. access
  // judges by the real user id, which RunAsUser's setuid also sets.
  boost::system::error_code error;
  boost::filesystem::path dir = Resolve(path, service);
  if (boost::filesystem::is_directory(dir, error)) return true;
  while (!dir.empty() && !boost::filesystem::exists(dir, error)) dir = dir.parent_path();
  return boost::filesystem::is_directory(dir, error) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// " by user NAME" when the check runs as the service's user.
std::string ByWhom(const ServiceView& service) {
  if (service.user.empty()) return {};
  return " by user " + service.user;
}

// Why the agent cannot write files into the directory |path| (making it
// when missing); empty when it can.
std::string NotWritable(const std::string& path, const ServiceView& service) {
  // The order matters: a non-directory is refused first. A missing directory that the unit makes
  // at start then passes. After that come whether the path can be made, whether an existing one
  // can be written, and last the sandbox.
  boost::system::error_code error;
  const boost::filesystem::path dir = Resolve(path, service);
  const bool exists = boost::filesystem::exists(dir, error);
  if (exists && !boost::filesystem::is_directory(dir, error)) return dir.string() + " is not a directory";
  // systemd makes it, the service's, when the unit starts.
  if (!exists && MadeByTheUnit(service, dir.string())) return {};
  if (!DirectoryUsable(dir.string(), service)) return dir.string() + " cannot be made" + ByWhom(service);
  if (boost::filesystem::is_directory(dir, error) && ::access(dir.c_str(), W_OK | X_OK) != 0)
    return dir.string() + " cannot be written" + ByWhom(service) + ": " + std::strerror(errno);
  return SandboxRefuses(service, dir.string());
}

void CheckSettings(const Settings& settings, const ServiceView& service, Problems* problems) {
  auto note = [problems](const std::string& name, const std::string& problem) {
    problems->push_back("setting " + name + ": " + problem);
  };
  // at() throws for a key missing from the map; Check fills the map with ConfigManager's defaults
  // first.
  const std::string& allow = settings.at("http_allow");
  std::size_t start = 0;
  while (!allow.empty() && start <= allow.size()) {
    std::size_t comma = std::min(allow.find(',', start), allow.size());
    std::string entry = boost::algorithm::trim_copy(allow.substr(start, comma - start));
    if (!IsAddressOrNetwork(entry)) note("http_allow", "\"" + entry + "\" is neither an address nor a CIDR");
    start = comma + 1;
  }
  if (settings.at("esl_password").empty()) note("esl_password", "FreeSWITCH's event socket needs a password");
  // Equal ports clash only when FreeSWITCH's event socket is on this machine.
  if (settings.at("http_port") == settings.at("esl_port") && IsLoopbackHost(settings.at("esl_host"))) {
    note("esl_port", "the same port as http_port, on this machine");
  }
  const std::string& statsd = settings.at("statsd");
  // rfind keeps every colon of the host, so "[::1]:8125" gives port 8125. A colon at position 0
  // means there is no host.
  auto colon = statsd.rfind(':');
  if (colon == std::string::npos || colon == 0 || !IsTcpPort(statsd.substr(colon + 1))) {
    note("statsd", "\"" + statsd + "\" is not HOST:PORT");
  }
  const std::string& deadline = settings.at("snapshot_deadline_ms");
  // At most nine digits, which always fit the 32-bit parse.
  if (deadline.size() > 9 || !qv::ParseDecimal<std::uint32_t>(deadline)) {
    note("snapshot_deadline_ms", "\"" + deadline + "\" is not a number of milliseconds");
  }
  const std::string& locator = settings.at("cloud_locator_url");
  if (!locator.empty() && locator.rfind("https://", 0) != 0 && locator.rfind("http://", 0) != 0) {
    note("cloud_locator_url", "\"" + locator + "\" is not an http or https URL");
  }
  const std::string& logConfig = settings.at("log_config");
  if (!logConfig.empty() && ::access(logConfig.c_str(), R_OK) != 0) {
    note("log_config", logConfig + " cannot be read");
  }
  // FreeSWITCH keeps its TLS certificate there; without it the external
  // profile does not start.
  const std::string& certDir = settings.at("tls_cert_dir");
  boost::system::error_code error;
  // An existing directory passes. One that is missing but can be made is checked only against the
  // sandbox.
  if (certDir.empty() || !DirectoryUsable(certDir, service)) {
    note("tls_cert_dir", "\"" + certDir + "\" is not a directory and cannot be made" + ByWhom(service));
  } else if (!boost::filesystem::is_directory(Resolve(certDir, service), error)) {
    // intercomd makes it at start.
    if (const std::string refused = SandboxRefuses(service, certDir); !refused.empty())
      note("tls_cert_dir", refused);
  }
  // Door-station snapshots are written there and uploaded from it.
  if (const std::string why = NotWritable(settings.at("snapshot_dir"), service); !why.empty())
    note("snapshot_dir", why + "; door calls would carry no snapshot");
}

// The paths the start refuses before it starts anything. (Whether another
// intercomd holds the socket or the port is left to the start: a world is
// checked while the one it replaces still runs.)
void CheckPaths(const Settings& settings, const ServiceView& service, Problems* problems) {
  // A bare socket name has an empty parent, and then its directory is not checked.
  const std::string& control = settings.at("control_socket");
  std::string problem;
  if (!intercom_control::CheckPath(control, &problem))
    problems->push_back("setting control_socket: " + problem);
  const std::string controlDir = boost::filesystem::path(control).parent_path().string();
  if (!controlDir.empty()) {
    if (const std::string why = NotWritable(controlDir, service); !why.empty())
      problems->push_back("setting control_socket: its directory " + why);
  }
  std::string state;
  // Without a resolved state path the state's other checks cannot run, so the problem is noted and
  // the function returns.
  if (!ResolveStateFile(settings.at("state_file"), &state, &problem)) return problems->push_back(problem);
  // The state is written through a new file beside it: every change needs
  // its directory.
  const std::string stateDir = Resolve(state, service).parent_path().string();
  if (const std::string why = NotWritable(stateDir, service); !why.empty())
    problems->push_back("setting state_file: its directory " + why + "; every change would be refused");
  // Not blocking: a FIFO is no state to read.
  const int fd = ::open(state.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  // The error is open's errno, EISDIR for a directory, or 0. ENOENT is allowed below, since the
  // state file may not exist yet.
  const int error = fd < 0 ? errno : (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : 0);
  if (fd >= 0) ::close(fd);
  if (error != 0 && error != ENOENT) problems->push_back(UnreadableState(settings.at("state_file"), error));
}

// The first device to claim a sip_user owns it in |sipUsers|. Each later claim of the same
// non-empty name is reported with the owner's id. A camera's image is read whole only to see that
// it can be used.
void CheckDevices(const World& world, Problems* problems) {
  std::map<std::string, qv::ID::Device> sipUsers;
  for (const DeviceSpec& device : world.devices) {
    const std::string name = "device " + std::to_string(device.id) + " (" + device.driver + ")";
    auto attribute = [&device](const char* key) { return device.attributes.Get(key); };
    if (device.driver == "intercom.qvi") {
      const std::string user = attribute("sip_user");
      if (user.empty()) problems->push_back(name + ": needs sip_user");
      if (attribute("sip_secret").empty()) problems->push_back(name + ": needs sip_secret");
      auto [other, fresh] = sipUsers.emplace(user, device.id);
      if (!user.empty() && !fresh) {
        problems->push_back(name + ": sip_user \"" + user + "\" is also device " +
                            std::to_string(other->second) + "'s");
      }
    } else if (device.driver == "camera.qvi") {
      const std::string port = attribute("http_port");
      if (!IsTcpPort(port)) problems->push_back(name + ": http_port \"" + port + "\" is not a TCP port");
      const std::string image = attribute("image");
      std::string bytes;
      std::string problem;
      if (!image.empty() && !ReadCameraImage(image, &bytes, &problem))
        problems->push_back(name + ": image " + image + " cannot be used: " + problem);
    }
  }
}

bool LooksLikeWorld(const std::string& text) {
  auto doc = qv::CreateXmlDocument(text);
  return doc && doc->GetRoot() && doc->GetRoot()->GetName() == "world";
}

}  // namespace

// Later layers win: a value from |overrides| replaces the world's, which replaces the default.
// Only settings that passed CheckSetting come from the world.
std::vector<std::string> WorldValidator::Check(
    const std::string& worldText, const std::vector<std::pair<std::string, std::string>>& overrides,
    const ServiceView& service) const {
  World world;
  Problems problems = WorldProblems(worldText, &world);
  // Text that is not even a <world> stops here; checking the defaults would only add noise. A
  // world with problems is still checked further, using what could be read.
  if (!problems.empty() && !LooksLikeWorld(worldText)) return problems;
  Settings settings(qv::ConfigManager::Defaults().begin(), qv::ConfigManager::Defaults().end());
  for (const auto& [name, value] : world.settings) settings[name] = value;
  for (const auto& [name, value] : overrides) settings[name] = value;
  CheckSettings(settings, service, &problems);
  CheckPaths(settings, service, &problems);

  // A bare name may still be found by the loader; a path must be there.
  const std::string& library = world.agent.library;
  // A bare name may still be found by the loader, so only a name containing '/' must exist.
  if (library.find('/') != std::string::npos && !qv::FileX::Exists(library)) {
    problems.push_back("<agent> library " + library + " does not exist");
  }
  CheckDevices(world, &problems);
  return problems;
}

namespace {

// When RunAsUser forked this, the file is read as the service's user, so a permission problem
// shows up here. The chgrp/chmod hint is given only when that user cannot read the file.
int CheckAs(const Options& options, const ServiceView& service, std::ostream& out, std::ostream& err) {
  const bool embedded = options.config_path.empty();
  const std::string source = embedded ? "the embedded demo world" : options.config_path;
  std::string text = embedded ? EmbeddedWorld() : std::string();
  std::string error;
  if (!embedded && !LoadWorldText(options.config_path, &text, &error)) {
    err << source << ": " << error << ByWhom(service) << "\n";
    if (!service.user.empty() && ::access(options.config_path.c_str(), R_OK) != 0) {
      err << source << ": the service's user " << service.user << " must be able to read it, e.g. chgrp "
          << service.user << " " << source << "; chmod 0640 " << source << "\n";
    }
    return 2;
  }
  const std::vector<std::string> problems = WorldValidator().Check(text, options.overrides, service);
  for (const std::string& problem : problems) err << source << ": " << problem << "\n";
  if (!problems.empty()) return 2;
  out << source << ": ok";
  if (!service.user.empty()) out << " for user " << service.user;
  if (!service.unit.empty()) out << " in unit " << service.unit << "'s sandbox";
  out << "\n";
  return 0;
}

}  // namespace

int CheckWorld(const Options& options, std::ostream& out, std::ostream& err) {
  ServiceView service;
  service.user = options.check_user;
  service.unit = options.check_unit;
  // Root checks as the packaged unit runs the service unless told otherwise.
  const bool byDefault = service.user.empty() && service.unit.empty() && ::geteuid() == 0;
  if (byDefault) service.unit = INTERCOM_SERVICE_UNIT;
  std::string error;
  // Asking systemd may also set |service.user| from the unit's User=, unless --user already gave
  // one.
  if (!service.unit.empty() && !AskSystemd(&service, &error)) {
    if (!byDefault) {
      err << "intercomd: " << error << "\n";
      return 2;
    }
    // Only the default case falls back: the view is cleared, unit included, so the check runs as
    // root with no sandbox. A unit the caller named is fatal instead.
    err << "intercomd: " << error << "; checking as root, not as the service runs\n";
    service = ServiceView{};
  }
  if (service.user.empty()) return CheckAs(options, service, out, err);
  const int status = RunAsUser(
      service.user, [&] { return CheckAs(options, service, out, err); }, &error);
  // Only RunAsUser can have set |error| here: a failed AskSystemd either returned above or reset
  // the view, leaving no user.
  if (!error.empty()) err << "intercomd: " << error << "\n";
  return status;
}

}  // namespace intercomd
