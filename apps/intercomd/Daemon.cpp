/*
 * Runs the intercom host. Start loads the world, fills the configuration, refuses to run beside
 * another instance, reads the saved agent state, registers the controller, the world's devices and
 * the loaded agent, initializes each driver on its own queue and opens the control socket last.
 * Handle runs on control client threads, sends work to the owning device queue and then persists
 * the agent's state. RunUntil persists every two seconds until a signal arrives, and Stop saves a
 * final state, destroys drivers and unloads the agent library. persist_mutex_ serializes state
 * writes across these threads.
 */
#include "Daemon.h"

#include "Memory.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <boost/filesystem.hpp>

#include "Drivers.h"
#include "feature/IIntercomAgent.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/Crypto.h"
#include "kestrin/Logging.h"
#include "kestrin/System.h"
#include "kestrin/WorkQueue.h"

namespace intercomd {

using intercom_control::ErrorAnswer;
using intercom_control::IsDtmf;
using intercom_control::NoReplyAnswer;
using intercom_control::ReplyAnswer;

namespace {

log4cplus::Logger Log() {
  return log4cplus::Logger::getInstance("intercomd");
}

std::string Reply(const qv::XmlNode::Ptr& node) {
  return ReplyAnswer(node ? node->OuterXml() : std::string());
}
std::string Error(const std::string& text) {
  return ErrorAnswer(text);
}

// True when nothing listens on the TCP port of this machine.
bool PortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket that cannot be created is reported as a free port, so this check alone never stops
  // the start.
  if (fd < 0) return true;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binding to INADDR_ANY collides with a listener on any local address; the probe socket is
  // closed right after.
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

void MakeParentDirectory(const std::string& path) {
  // Failure is ignored here; writing the file or binding the socket in that directory then fails
  // with its own error.
  boost::system::error_code ignored;
  boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
  if (!parent.empty()) boost::filesystem::create_directories(parent, ignored);
}

// FreeSWITCH writes its TLS certificate into "tls_cert_dir" and resolves a
// relative path against its own directory, not ours: the profiles get it
// absolute, and it exists before they start.
void PrepareCertificateDirectory(qv::ConfigManager& config) {
  boost::system::error_code error;
  boost::filesystem::path dir = config.Get("tls_cert_dir");
  if (dir.empty()) return;
  // Example: "certs/" under working directory /srv/x becomes /srv/x/certs/. after normalizing, and
  // /srv/x/certs once the final element is dropped.
  dir = boost::filesystem::absolute(dir, boost::filesystem::current_path(error)).lexically_normal();
  if (dir.filename() == ".") dir = dir.parent_path();  // a trailing slash
  // Written back so every later reader of tls_cert_dir, FreeswitchSettings included, gets the
  // absolute path.
  config.Set("tls_cert_dir", dir.string());
  // Only a warning: the daemon still starts without the directory.
  if (!boost::filesystem::is_directory(dir, error) && !boost::filesystem::create_directories(dir, error)) {
    LOG4CPLUS_WARN(Log(), "tls_cert_dir " << dir.string() << " is not a directory and cannot be made ("
                                          << error.message()
                                          << "); FreeSWITCH's TLS profiles will not start");
  }
}

std::vector<std::string> Arguments(const qv::XmlNode::Ptr& control) {
  std::vector<std::string> args;
  for (const auto& arg : control->GetChildren()) {
    if (arg->GetName() == "arg") args.push_back(arg->GetData());
  }
  return args;
}

// For names of files kept aside: 20261213T054501Z.
std::string UtcTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

unsigned UnsignedArg(const std::vector<std::string>& args, std::size_t index, unsigned fallback) {
  // A missing argument yields |fallback|; a present one is parsed as a 64-bit integer and cast to
  // unsigned.
  if (index >= args.size()) return fallback;
  return static_cast<unsigned>(qv::ParseInt64(args[index]));
}

}  // namespace

bool ResolveStateFile(const std::string& path, std::string* target, std::string* error) {
  // Follows links to the real file so that directories and moved-aside copies use the target; a
  // nonzero result is a negated errno.
  const int resolved = qv::FileX::ResolveLinks(path, target);
  if (resolved == 0) return true;
  *error = "state file " + path + ": " +
           (resolved == -EPERM ? "a link another user owns; not followed" : std::strerror(-resolved));
  return false;
}

std::string UnreadableState(const std::string& path, int error) {
  // Starting with defaults would overwrite a state we merely cannot read.
  return "cannot read the state file " + path + ": " + std::strerror(error);
}

Daemon::Daemon(Options options) : options_(std::move(options)) {}

Daemon::~Daemon() {
  Stop();
}

bool Daemon::Start(std::string* error) {
  // An empty config_path selects the embedded world, and |source| names it in errors and in the
  // start log.
  std::string source = options_.config_path.empty() ? "the embedded demo world" : options_.config_path;
  std::string problem;
  bool parsed = options_.config_path.empty() ? ParseWorld(EmbeddedWorld(), &world_, &problem)
                                             : LoadWorld(options_.config_path, &world_, &problem);
  if (!parsed) {
    *error = source + ": " + problem;
    return false;
  }

  host_ = std::make_unique<qv::Kestrin>();
  qv::ConfigManager& config = host_->GetConfigManager();
  for (const auto& [name, value] : world_.settings) config.Set(name, value);
  // World settings come first and the option overrides second, so an override replaces a world
  // value of the same name.
  for (const auto& [name, value] : options_.overrides) config.Set(name, value);

  // Logging is set up before the first message, so every line already follows log_config and
  // log_level.
  if (!qv::ConfigureLogging(config.Get("log_config"), config.Get("log_level"), &problem)) {
    *error = problem;
    return false;
  }
  LOG4CPLUS_INFO(Log(), "intercomd " << INTERCOM_VERSION << " starting with " << source);

  // Values were checked where they came from (world file, flags).
  int httpPort = config.GetInt("http_port");
  if (!PortFree(httpPort)) {
    *error = "HTTP port " + std::to_string(httpPort) + " is already in use (another intercomd?)";
    // busy_ marks failures caused by another holder of the port or socket, unlike the other false
    // returns.
    busy_ = true;
    return false;
  }
  std::string controlPath = config.Get("control_socket");
  if (!intercom_control::CheckPath(controlPath, error)) return false;
  if (intercom_control::InUse(controlPath)) {
    *error = "control socket " + controlPath + " is in use by another intercomd";
    busy_ = true;
    return false;
  }
  state_path_ = config.Get("state_file");
  std::string stateTarget;
  if (!ResolveStateFile(state_path_, &stateTarget, error)) return false;
  // Directories are made for the resolved state file and the socket before either is written.
  MakeParentDirectory(stateTarget);
  MakeParentDirectory(controlPath);
  PrepareCertificateDirectory(config);
  // Only now is it sure that no other intercomd writes this state.
  qv::FileX::RemoveTemporaries(state_path_);
  qv::XmlNode::Ptr state;
  // A missing state file leaves |state| null and the agent starts with defaults; an unreadable one
  // ends the start.
  if (!ReadState(&state, error)) return false;

  std::string ipv4 = options_.ipv4.empty() ? world_.controller.ipv4 : options_.ipv4;
  host_->SetIpv4(ipv4);
  host_->SetController(world_.controller.id, world_.controller.name, world_.controller.uuid,
                       world_.controller.common_name, world_.controller.mac);

  qv::DeviceInfo controllerInfo;
  controllerInfo.id = world_.controller.id;
  controllerInfo.name = world_.controller.name;
  // The controller becomes a device before the world's own devices and the agent.
  host_->AddDevice(controllerInfo, std::make_shared<ControllerDriver>(qv::NetworkInterfaces::ipv4()));
  for (const DeviceSpec& definition : world_.devices) {
    qv::DeviceInfo info{definition.id, definition.parent, definition.type, definition.name,
                        definition.driver};
    host_->AddDevice(info, MakeDriver(definition));
  }
  // Each driver keeps what it needs of its definition.
  std::vector<DeviceSpec>().swap(world_.devices);
  if (!LoadAgent(error)) return false;

  // Queue threads must run before the Call below, which executes each job on the device's queue
  // and waits for its result.
  host_->StartQueueThreads();
  // started_ tells Stop that drivers were initialized and need OnDestroy.
  started_ = true;
  for (qv::ID::Device id : host_->Devices()) {
    qv::QVBaseDriver* driver = host_->GetDriver(id);
    if (!driver) continue;
    // The world's drivers hold their attributes themselves.
    qv::XmlNode::Ptr deviceConfig;
    // Only the agent receives the saved state; every other driver gets null configuration and
    // state.
    qv::XmlNode::Ptr deviceState = id == agent_id_ ? state : nullptr;
    host_->GetQueue(id).Call([&] {
      driver->Initialize(id, deviceConfig, deviceState);
      driver->RegisterVariables();
      driver->RegisterCommands();
    });
  }
  // A second pass, so LateInitialize runs only after every driver has initialized and registered
  // its variables and commands.
  for (qv::ID::Device id : host_->Devices()) {
    if (qv::QVBaseDriver* driver = host_->GetDriver(id))
      host_->GetQueue(id).Call([driver] { driver->LateInitialize(); });
  }

  // The control socket opens last, so no request reaches a half-built host.
  control_ = std::make_unique<ControlServer>([this](const std::string& request) { return Handle(request); });
  if (!control_->Start(controlPath, error)) return false;
  // The first persist writes the state only if it differs from what was read.
  PersistIfChanged();
  LOG4CPLUS_INFO(Log(), "intercomd ready; control socket " << controlPath);
  return true;
}

bool Daemon::LoadAgent(std::string* error) {
  std::string library = world_.agent.library;
  std::string lastError;
  for (const std::string& candidate : AgentLibraryCandidates(library, options_.executable_dir)) {
    // Candidates are tried in order and the first that loads wins; only the last failure's dlerror
    // text is reported. RTLD_NOW fails the load on any unresolved symbol rather than at its first
    // call.
    library_ = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_) break;
    lastError = ::dlerror();
  }
  if (!library_) {
    *error = "cannot load agent library " + library + ": " + lastError;
    return false;
  }
  auto getName = reinterpret_cast<qv::GetAgentNameFunc>(::dlsym(library_, "GetAgentName"));
  auto getCreation = reinterpret_cast<qv::GetCreationFuncFunc>(::dlsym(library_, "GetCreationFunc"));
  if (!getName || !getCreation) {
    *error = library + " does not export GetAgentName and GetCreationFunc";
    return false;
  }
  std::vector<std::string> names;
  getName(names);
  qv::CreationFunc create = getCreation();
  // A null creation function and a creation function that returns null end in the same error.
  qv::QVBaseDriver* agent = create ? create(host_->GetInstanceManager()) : nullptr;
  if (!agent) {
    *error = library + ": the creation function made no agent";
    return false;
  }
  agent_id_ = world_.agent.id;
  agent_ = agent;
  qv::DeviceInfo info;
  info.id = agent_id_;
  info.name = names.empty() ? "agent" : names.front();
  info.driverFile = library;
  // The host owns the agent through this shared_ptr; agent_ is a plain pointer to it, cleared in
  // Stop before host_ is reset.
  host_->AddDevice(info, std::shared_ptr<qv::QVBaseDriver>(agent));
  LOG4CPLUS_INFO(Log(),
                 "loaded agent \"" << info.name << "\" from " << library << " as device " << agent_id_);
  return true;
}

bool Daemon::ReadState(qv::XmlNode::Ptr* state, std::string* error) {
  std::string text;
  long read = qv::FileX::Load(state_path_, text);
  // Load returns a negated errno on failure, so -ENOENT means no state has been saved yet.
  if (read == -ENOENT) {
    LOG4CPLUS_INFO(Log(), "no saved state at " << state_path_ << "; starting with defaults");
    return true;
  }
  if (read < 0) {
    *error = UnreadableState(state_path_, static_cast<int>(-read));
    return false;
  }
  auto doc = qv::CreateXmlDocument(text);
  if (!doc || !doc->GetRoot()) {
    // Keep every unreadable file for inspection rather than overwrite one.
    std::string target;
    std::string aside;
    // Resolved first so that the real file behind a link is moved aside, under a UTC timestamp
    // suffix; any failure is a negated errno.
    int moved = qv::FileX::ResolveLinks(state_path_, &target);
    if (moved == 0) moved = qv::FileX::MoveAside(target, ".unreadable-" + UtcTimestamp(), &aside);
    if (moved != 0) {
      *error =
          "the state file " + state_path_ + " is not XML and cannot be moved aside: " + std::strerror(-moved);
      return false;
    }
    LOG4CPLUS_ERROR(Log(), "saved state " << state_path_ << " is not XML; moved to " << aside
                                          << " and starting with defaults");
    return true;
  }
  // Digest of what was read, so a first persist of the same state writes nothing.
  last_state_ = Digest(doc->GetRoot()->OuterXml());
  *state = doc->GetRoot();
  return true;
}

bool Daemon::PersistIfChanged(std::string* problem) {
  if (!agent_) return true;
  // The periodic save in RunUntil and the saves from control client threads run one at a time; the
  // state itself is taken on the agent's queue.
  std::lock_guard<std::mutex> lock(persist_mutex_);
  qv::XmlNode::Ptr state = host_->GetQueue(agent_id_).Call([this] { return agent_->GetPersistState(0); });
  // No state from the agent counts as success and writes nothing.
  return !state || Save(state->OuterXml(), problem);
}

std::optional<Daemon::StateDigest> Daemon::Digest(const std::string& text) {
  std::error_code error;
  // A digest is the SHA-256 text plus the length; a hashing error yields no digest, and Save then
  // writes every time.
  std::string sha256 = qv::crypto::computeHash("sha256", text.data(), text.size(), error);
  if (error) return std::nullopt;
  return StateDigest{std::move(sha256), text.size()};
}

bool Daemon::Save(const std::string& text, std::string* problem) {
  const std::optional<StateDigest> digest = Digest(text);
  // Checking digest first matters: with no digest and no last_state_, both are empty optionals and
  // would compare equal.
  if (digest && last_state_ == digest) return true;
  // The file gets mode 0600 and a trailing newline; SaveAtomic returns 0 or a negated errno.
  int result = qv::FileX::SaveAtomic(state_path_, text + "\n", 0600);
  if (result != 0) {
    std::string why = "cannot save the state to " + state_path_ + ": " + std::strerror(-result);
    // An error is logged once until its text changes or a save succeeds, so a failure that
    // persists does not log every two seconds.
    if (why != last_problem_) LOG4CPLUS_ERROR(Log(), why);
    last_problem_ = why;
    if (problem) *problem = why;
    return false;
  }
  if (!last_problem_.empty()) LOG4CPLUS_INFO(Log(), "state saved to " << state_path_ << " again");
  last_problem_.clear();
  // last_state_ moves only after a successful write, so a failed save is retried on the next
  // persist.
  last_state_ = digest;
  LOG4CPLUS_DEBUG(Log(), "state written to " << state_path_);
  return true;
}

int Daemon::RunUntil(const sigset_t& signals) {
  const timespec period{2, 0};
  for (;;) {
    // Waits at most two seconds for one of |signals|, which must already be blocked for
    // sigtimedwait to take them; a positive result is the signal number.
    int received = sigtimedwait(&signals, nullptr, &period);
    if (received > 0) return received;
    // EAGAIN is the timeout and EINTR an unrelated interruption; both lead to the periodic save,
    // and any other error returns -1.
    if (errno != EAGAIN && errno != EINTR) return -1;
    PersistIfChanged();
    // The state's document came and went: what it left free between blocks
    // that stay goes back to the system rather than waiting for a reuse.
    ReturnFreeMemory();
  }
}

bool Daemon::Stop() {
  // Without a host nothing was started; the exchange makes a second call, such as the destructor's
  // after an explicit Stop, return at once.
  if (!host_ || stopping_.exchange(true)) return true;
  LOG4CPLUS_INFO(Log(), "intercomd stopping");
  // The control server joins its client threads, so no Handle call can reach host_ while it is
  // torn down.
  if (control_) control_->Stop();

  // The state is taken before OnDestroy, which empties the directory. Drivers
  // that never started are only deleted.
  qv::XmlNode::Ptr finalState;
  if (started_ && agent_)
    finalState = host_->GetQueue(agent_id_).Call([this] { return agent_->GetPersistState(0); });
  // Drivers get OnDestroy only after a complete start; otherwise the list is empty and they are
  // only destroyed.
  for (qv::ID::Device id : started_ ? host_->Devices() : std::vector<qv::ID::Device>()) {
    if (qv::QVBaseDriver* driver = host_->GetDriver(id))
      host_->GetQueue(id).Call([driver] { driver->OnDestroy(); });
  }
  bool saved = true;
  if (finalState) {
    // The final save takes the same lock as the periodic ones; a null |problem| means the error is
    // only logged.
    std::lock_guard<std::mutex> lock(persist_mutex_);
    saved = Save(finalState->OuterXml(), nullptr);
  }
  host_->StopQueueThreads();
  host_->DestroyDrivers();
  agent_ = nullptr;
  host_.reset();
  // The library closes only after host_ and every driver are gone, since the agent object's code
  // lives in it.
  if (library_) ::dlclose(library_);
  library_ = nullptr;
  LOG4CPLUS_INFO(Log(), (saved ? "intercomd stopped" : "intercomd stopped without saving its final state"));
  return saved;
}

std::string Daemon::Handle(const std::string& request) {
  auto doc = qv::CreateXmlDocument(request);
  qv::XmlNode::Ptr root = doc ? doc->GetRoot() : nullptr;
  // Malformed XML is refused before anything reaches a queue.
  if (!root) return Error("the request is not XML");
  std::string answer;
  if (root->GetName() == "control") {
    answer = HandleControl(root);
  } else if (auto message = qv::CmdMessage::FromXml(request)) {
    answer = HandleMessage(message);
  } else {
    answer = Error("the request is neither a command message nor a control request");
  }
  // An answer promises that what the agent holds now is saved.
  std::string problem;
  // A failed save replaces even a successful answer with the save error.
  if (!PersistIfChanged(&problem)) return Error(problem);
  return answer;
}

std::string Daemon::HandleMessage(const std::shared_ptr<qv::CmdMessage>& message) {
  // Copied so that the queue's job uses the pointer itself rather than reading this object's
  // member.
  qv::QVBaseDriver* agent = agent_;
  LOG4CPLUS_DEBUG(Log(), "control: " << qv::RedactSecrets(message->ToXml()));
  return host_->GetQueue(agent_id_).Call([agent, message]() -> std::string {
    // UI commands answer with their XML reply; other commands answer with no reply when the agent
    // accepts them, and with an unknown-command error otherwise.
    if (agent->HasUICmd(message->GetName())) return Reply(agent->DispatchUICmd(*message));
    if (agent->DispatchCmd(*message)) return NoReplyAnswer();
    return Error("unknown command " + message->GetName());
  });
}

std::string Daemon::HandleControl(const qv::XmlNode::Ptr& control) {
  std::string op = control->GetAttribute("op");
  // Operations match exactly; an unknown or missing op gets an error that names it.
  if (op == "state")
    return Reply(host_->GetQueue(agent_id_).Call([this] { return agent_->GetPersistState(0); }));
  if (op == "journal") return ReplyAnswer(JournalText());
  if (op == "event") return RaiseEvent(control->GetAttribute("name"), Arguments(control));
  if (op == "dtmf") return SendDtmf(control->GetAttribute("aor"), control->GetAttribute("tones"));
  if (op == "freeswitch") return Reply(FreeswitchSettings());
  if (op == "status") return Status();
  return Error("unknown control operation \"" + op + "\"");
}

std::string Daemon::RaiseEvent(const std::string& name, const std::vector<std::string>& args) {
  std::shared_ptr<qv::SystemEventData> data;
  qv::KESTRIN_EVENT event;
  if (name == "ip-changed") {
    if (args.empty()) return Error("ip-changed needs the new address");
    // The host and the controller driver learn the new address before the event goes out.
    host_->SetIpv4(args[0]);
    if (auto* controller = dynamic_cast<ControllerDriver*>(host_->GetDriver(world_.controller.id))) {
      controller->SetAddress(args[0]);
    }
    event = qv::KE_IP_ADDRESS_CHANGED;
    data = std::make_shared<qv::IpAddressChangedData>(args[0]);
  } else if (name == "item-removed") {
    if (args.empty()) return Error("item-removed needs the item id");
    // Only the item id is required: a lone "7" yields ItemRemovedData(7, 0, 0, 7), with the last
    // field defaulting to the item itself.
    unsigned item = UnsignedArg(args, 0, 0);
    event = qv::KE_ITEM_REMOVED;
    data = std::make_shared<qv::ItemRemovedData>(
        item, UnsignedArg(args, 1, 0), static_cast<int>(UnsignedArg(args, 2, 0)), UnsignedArg(args, 3, item));
  } else if (name == "item-renamed") {
    if (args.empty()) return Error("item-renamed needs the item id");
    unsigned item = UnsignedArg(args, 0, 0);
    event = qv::KE_ITEM_NAME_CHANGED;
    data = std::make_shared<qv::ItemNameChangedData>(item, args.size() > 1 ? args[1] : std::string(),
                                                     static_cast<int>(UnsignedArg(args, 2, 0)),
                                                     UnsignedArg(args, 3, 0));
  } else if (name == "item-moved") {
    if (args.empty()) return Error("item-moved needs the item id");
    event = qv::KE_ITEM_MOVED;
    data = std::make_shared<qv::ItemMovedData>(UnsignedArg(args, 0, 0), UnsignedArg(args, 1, 0),
                                               UnsignedArg(args, 2, 0), UnsignedArg(args, 3, 0));
  } else if (name == "project-loaded") {
    event = qv::KE_PROJECT_LOADED;
    data = std::make_shared<qv::ProjectLoadedData>();
  } else if (name == "users-updated") {
    // Only the first identity driver found is used: empty args announce an update, otherwise the
    // args become the user list. No system event is raised for this name.
    for (qv::ID::Device id : host_->GetDevicesByDriverFile(qv::kIdentityAgentDriverFile)) {
      if (auto* identity = dynamic_cast<IdentityDriver*>(host_->GetDriver(id))) {
        host_->GetQueue(id).Call([&] {
          if (args.empty()) {
            identity->AnnounceUsersUpdated();
          } else {
            identity->SetUsers(args);
          }
        });
        return NoReplyAnswer();
      }
    }
    return Error("the world has no identity agent");
  } else {
    return Error("unknown event \"" + name +
                 "\" (ip-changed, item-removed, item-renamed, item-moved, project-loaded, users-updated)");
  }
  host_->RaiseSystemEvent(event, data);
  return NoReplyAnswer();
}

std::string Daemon::SendDtmf(const std::string& aor, const std::string& tones) {
  if (aor.empty()) return Error("dtmf needs an address of record");
  // Tones are checked before any device is searched, so only valid DTMF reaches a driver or the
  // agent.
  if (!IsDtmf(tones)) return Error("\"" + tones + "\" is not DTMF (0-9, A-D, * and #)");
  bool sent = false;
  IntercomDriver* driver = nullptr;
  qv::ID::Device device = 0;
  for (qv::ID::Device id : host_->Devices()) {
    auto* candidate = dynamic_cast<IntercomDriver*>(host_->GetDriver(id));
    // The first intercom driver whose Aor matches exactly handles the tones.
    if (candidate && candidate->Aor() == aor) {
      driver = candidate;
      device = id;
      break;
    }
  }
  if (driver) {
    // As the panel itself would: from its own queue, through the agent.
    sent = host_->GetQueue(device).Call([driver, &tones] { return driver->SendDtmf(tones); });
  } else {
    // Endpoints without a driver of ours (mobile users, external devices).
    qv_videointercom::IIntercomAgent* agent = AgentInterface();
    if (!agent) return Error("the intercom agent is not running");
    sent = host_->GetQueue(agent_id_).Call([agent, &aor, &tones] { return agent->SendDtmf(aor, tones); });
  }
  // A false result from either path is answered as a fail with no live call, not as an error.
  if (!sent) return Reply(qv::CreateXmlNode("fail", "no live call for " + aor));
  return Reply(qv::CreateXmlNode("success"));
}

qv_videointercom::IIntercomAgent* Daemon::AgentInterface() const {
  void* instance = nullptr;
  // A negative Find result means no intercom agent interface is registered.
  if (host_->GetInstanceManager().Find(qv_videointercom::kIntercomAgentInterfaceId, &instance) < 0)
    return nullptr;
  return static_cast<qv_videointercom::IIntercomAgent*>(instance);
}

std::string Daemon::Status() {
  qv_videointercom::IIntercomAgent* agent = AgentInterface();
  if (!agent) return Error("the intercom agent is not running");
  return Reply(host_->GetQueue(agent_id_).Call([agent] { return agent->GetStatus(); }));
}

qv::XmlNode::Ptr Daemon::FreeswitchSettings() const {
  const qv::ConfigManager& config = host_->GetConfigManager();
  auto node = qv::CreateXmlNode("freeswitch");
  // FreeSWITCH beside us reaches the configuration server on loopback; one
  // elsewhere, at this controller's address.
  const std::string eslHost = config.Get("esl_host");
  const bool local = eslHost == "localhost" || eslHost.rfind("127.", 0) == 0;
  node->SetAttribute("http_host", local ? "127.0.0.1" : host_->GetIpv4());
  node->SetAttribute("controller_ip", host_->GetIpv4());
  // Copied as configured; tls_cert_dir is already absolute after PrepareCertificateDirectory, and
  // ca_file is made absolute below.
  for (const char* name : {"http_port", "esl_port", "esl_password", "snapshot_deadline_ms", "tls_cert_dir"})
    node->SetAttribute(name, config.Get(name));
  // The agent reads it relative to our working directory, not the client's.
  const std::string caFile = config.Get("ca_file");
  if (!caFile.empty()) node->SetAttribute("ca_file", boost::filesystem::absolute(caFile).string());
  return node;
}

std::string Daemon::JournalText() const {
  static const char* kinds[] = {"ui", "event", "variable", "command", "driver"};
  auto journal = qv::CreateXmlNode("journal");
  for (const qv::JournalEntry& entry : host_->Journal()) {
    // Each entry's text is redacted before it leaves the daemon.
    auto node = journal->AddChild("entry", qv::RedactSecrets(entry.text));
    // entry.kind picks the name by its position in |kinds|.
    node->SetAttribute("kind", kinds[entry.kind]);
    node->SetAttribute("device", std::to_string(entry.device));
    node->SetAttribute("code", std::to_string(entry.code));
  }
  return journal->OuterXml();
}

}  // namespace intercomd
