/*
 * Builds the driver objects for world devices and answers the host's interface queries from each
 * device's attributes. Every world driver logs through Tell, which writes to the log and to the
 * host's journal, and reads its settings through Attribute, which falls back to a default when the
 * attribute is absent. The intercom driver keeps the proxy address and realm the agent gives it
 * under its own mutex, and sends DTMF through whatever intercom agent the instance manager holds
 * at that moment. The camera driver loads its image and starts its snapshot server in Initialize,
 * and drops the server in OnDestroy. The identity driver is published as the identity agent
 * between its Initialize and OnDestroy. MakeDriver chooses the class by the device's driver file
 * name.
 */
#include "Drivers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "feature/IIntercomAgent.h"
#include "kestrin/Kestrin.h"
#include "kestrin/XmlNode.h"

namespace intercomd {
namespace {

// Looked up by name on each call, so every driver here shares the "intercomd.driver" logger.
log4cplus::Logger Log() {
  return log4cplus::Logger::getInstance("intercomd.driver");
}

qv::ID::Device ParseDevice(const std::string& text) {
  std::int64_t value = qv::ParseInt64(text);
  // Only 1 through 0xFFFFFFFF pass; a parsed zero, a negative value or anything wider than 32 bits
  // gives 0. For example, "42" gives 42 and "4294967296" gives 0.
  return value > 0 && value <= 0xFFFFFFFFll ? static_cast<qv::ID::Device>(value) : 0;
}

}  // namespace

// The definition is copied once, and every later Attribute read goes to that copy.
WorldDriver::WorldDriver(const DeviceSpec& definition)
    : QVBaseDriver(qv::GetKestrin().GetInstanceManager(), 0), definition_(definition) {}

void WorldDriver::Tell(const std::string& text) const {
  LOG4CPLUS_INFO(Log(), definition_.name << " (" << definition_.id << "): " << text);
  // Journal entries are tagged kDriver with this device's id, so each line can be traced to its
  // device.
  qv::GetKestrin().Record({qv::JournalEntry::kDriver, definition_.id, 0, text});
}

std::string WorldDriver::Attribute(const char* name, const char* fallback) const {
  // Gives the attribute's value when the device has one and |fallback| otherwise, so a missing
  // attribute reads as "" by default.
  return std::string(definition_.attributes.Find(name).value_or(fallback));
}

// --- intercom.qvi -------------------------------------------------------------

IntercomDriver::IntercomDriver(const DeviceSpec& definition) : WorldDriver(definition) {
  // Read once at construction from "state", with a default of "1"; changing the attribute later
  // does not change what GetCurrentState reports.
  state_ = qv::ParseInt(Attribute("state", "1"));
}

int IntercomDriver::QueryInterface(const std::string& id, void** out) {
  // Only the intercom proxy id is answered here; other ids go to the base class. |out| may be null
  // when the caller only probes for the interface.
  if (id == qv::kIntercomProxyInterfaceId) {
    if (out) *out = static_cast<qv::IIntercomProxy*>(this);
    return 0;
  }
  return WorldDriver::QueryInterface(id, out);
}

void IntercomDriver::RegisterCommands() {
  RegisterCmd1("SET_SIP_PROXY_IP", [this](const qv::ICmdMessage& message) {
    Tell("SET_SIP_PROXY_IP sipproxyip=" + message.GetParamString("sipproxyip"));
    // SetSipProxyAddress logs again, so one command produces two journal lines.
    SetSipProxyAddress(message.GetParamString("sipproxyip"));
  });
}

bool IntercomDriver::Flag(const char* name) const {
  return qv::ParseBool(Attribute(name));
}

std::string IntercomDriver::GetDisplayName() const {
  // Falls back to the device's name when there is no display_name attribute.
  return Attribute("display_name", Definition().name.c_str());
}

int IntercomDriver::GetCurrentState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

qv::ID::Device IntercomDriver::GetAltCameraDeviceId() const {
  return ParseDevice(Attribute("alt_camera_devid"));
}
qv::ID::Device IntercomDriver::GetAltCameraProxyId() const {
  return ParseDevice(Attribute("alt_camera_proxyid"));
}

// Read as a stream of whitespace-separated integers would read them, without
// a stream: dialplans ask for these of every group member.
int IntercomDriver::GetFurtherValue(int index) const {
  // With the default "0 0 0", indexes 1 to 3 all give 0.
  const std::string values = Attribute("values", "0 0 0");
  const char* at = values.c_str();
  const char* const end = at + values.size();
  int value = 0;
  // An index of 0 or below skips the loop and returns 0. Each pass skips whitespace and one '+'
  // sign, then parses an int. With "5 +7 9" and index 2, the first pass reads 5 and the second
  // skips " +" and reads 7.
  for (int i = 1; i <= index; ++i) {
    while (at != end && std::isspace(static_cast<unsigned char>(*at))) ++at;
    if (at != end && *at == '+') ++at;
    const std::from_chars_result read = std::from_chars(at, end, value);
    // A non-number, the end of the text, or an int overflow gives 0 rather than the last value
    // read. For example, index 4 on "5 7 9" gives 0.
    if (read.ec != std::errc()) return 0;
    at = read.ptr;
  }
  return value;
}

std::string IntercomDriver::GetStateDocument() const {
  auto doc = qv::CreateXmlNode("state");
  doc->AddChild("deviceId", Definition().id);
  // Reads the state through GetCurrentState, so these documents take the lock themselves.
  doc->AddChild("currentState", GetCurrentState());
  return doc->OuterXml();
}

std::string IntercomDriver::GetDeviceDocument() const {
  auto doc = qv::CreateXmlNode("device");
  doc->AddChild("deviceId", Definition().id);
  doc->AddChild("name", Definition().name);
  doc->AddChild("sipUser", GetSipUser());
  doc->AddChild("fullName", GetFullName());
  doc->AddChild("room", GetRoomName());
  doc->AddChild("isDoorStation", IsDoorStation());
  return doc->OuterXml();
}

std::string IntercomDriver::GetDeviceStateDocument() const {
  auto doc = qv::CreateXmlNode("device");
  doc->AddChild("deviceId", Definition().id);
  doc->AddChild("name", Definition().name);
  doc->AddChild("currentState", GetCurrentState());
  doc->AddChild("isDoorStation", IsDoorStation());
  return doc->OuterXml();
}

std::string IntercomDriver::GetCustomButtonsDocument() const {
  auto doc = qv::CreateXmlNode("custom_buttons");
  doc->AddChild("deviceId", Definition().id);
  // Always exactly two buttons, read from the attributes button1_used, button1_label, button2_used
  // and button2_label.
  for (int button = 1; button <= 2; ++button) {
    std::string prefix = "button" + std::to_string(button);
    auto node = doc->AddChild("custom_button");
    node->AddChild("buttonId", button);
    node->AddChild("useCustomButton", Flag((prefix + "_used").c_str()));
    node->AddChild("customButtonLabel", Attribute((prefix + "_label").c_str()));
  }
  return doc->OuterXml();
}

void IntercomDriver::SetSipProxyAddress(const std::string& address) {
  {
    // The lock is released before Tell, so the journal write does not happen while mutex_ is held.
    std::lock_guard<std::mutex> lock(mutex_);
    proxy_address_ = address;
  }
  Tell("proxy address " + address);
}

void IntercomDriver::SetRealm(const std::string& realm) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    realm_ = realm;
  }
  Tell("realm \"" + realm + "\"");
}

void IntercomDriver::Notify(const std::string& name, int first, int second) {
  Tell("notification " + name + " " + std::to_string(first) + " " + std::to_string(second));
}

void IntercomDriver::SetPopupTimeout(int seconds) {
  Tell("popup timeout " + std::to_string(seconds));
}

void IntercomDriver::SetFreeswitchRunning(bool running) {
  Tell(std::string("freeswitch ") + (running ? "running" : "not running"));
}

void IntercomDriver::CustomButtonPressed(int button) {
  Tell("custom button " + std::to_string(button) + " pressed");
}

void IntercomDriver::CustomButtonReleased(int button) {
  Tell("custom button " + std::to_string(button) + " released");
}

std::string IntercomDriver::Aor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxy_address_.empty() ? std::string() : GetSipUser() + "@" + proxy_address_;
}

bool IntercomDriver::SendDtmf(const std::string& tones) {
  void* instance = nullptr;
  // The agent is looked up again on every send; a negative result or a null instance means no
  // agent is published.
  if (GetInstanceManager().Find(qv_videointercom::kIntercomAgentInterfaceId, &instance) < 0 || !instance) {
    Tell("DTMF " + tones + " not sent: no intercom agent");
    return false;
  }
  // Aor() is passed as it is, which is empty when the agent has not yet set a proxy address.
  bool sent = static_cast<qv_videointercom::IIntercomAgent*>(instance)->SendDtmf(Aor(), tones);
  Tell("DTMF " + tones + (sent ? " sent" : " not sent: no live call"));
  return sent;
}

// --- camera.qvi ---------------------------------------------------------------

namespace {

// A 16x16 grey JPEG (config/front-door.jpg): what a camera without an
// "image" of its own shows.
const std::string kBuiltInSnapshot(
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43"
    "\x00\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\xff\xc0\x00\x0b\x08\x00\x10"
    "\x00\x10\x01\x01\x11\x00\xff\xc4\x00\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x00\xff\xd9",
    159);

}  // namespace

bool ReadCameraImage(const std::string& path, std::string* image, std::string* problem) {
  // Not blocking: a FIFO would wait for a writer before it could be refused.
  image->clear();
  // O_CLOEXEC keeps the descriptor out of any child process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *problem = std::strerror(errno);
    return false;
  }
  struct stat info {};
  // |problem| is cleared here so that it alone decides success from this point on.
  problem->clear();
  if (::fstat(fd, &info) != 0) {
    *problem = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *problem = "not a regular file";
  } else {
    // It may grow while it is read: one byte more than the limit tells.
    image->assign(kMaxCameraImageBytes + 1, '\0');
    std::size_t got = 0;
    // Reads until the buffer of limit+1 bytes is full or until end of file. A read interrupted by
    // a signal is retried.
    while (got < image->size()) {
      const ssize_t n = ::read(fd, &(*image)[got], image->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) *problem = std::strerror(errno);
      // A return of 0 is end of file; an error has already been put in |problem| before this
      // break.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    image->resize(got);
    // Only a file larger than the limit can fill all kMaxCameraImageBytes+1 bytes, so reading the
    // extra byte is what marks it too large.
    if (problem->empty() && got > kMaxCameraImageBytes) *problem = "larger than 8 MiB";
    if (problem->empty() && got == 0) *problem = "empty";
  }
  ::close(fd);
  // A partly read image is never handed back together with a problem.
  if (!problem->empty()) image->clear();
  return problem->empty();
}

CameraDriver::CameraDriver(const DeviceSpec& definition) : WorldDriver(definition) {}

CameraDriver::~CameraDriver() = default;

// Every path here returns 0, so a camera without a server does not fail initialization.
int CameraDriver::Initialize(qv::ID::Device device, qv::XmlNode::Ptr& config, qv::XmlNode::Ptr state) {
  WorldDriver::Initialize(device, config, state);
  // A real camera on the home's network answers for itself.
  if (Attribute("stand_in", "true") == "false") return 0;
  // The image starts as the built-in one, which stays in use when there is no "image" attribute.
  std::string image = kBuiltInSnapshot;
  if (const std::string path = Attribute("image"); !path.empty()) {
    std::string problem;
    if (!ReadCameraImage(path, &image, &problem)) {
      Tell("cannot use the image " + path + " (" + problem + "); showing the built-in one");
      // ReadCameraImage clears |image| on failure, so the built-in image has to be put back.
      image = kBuiltInSnapshot;
    }
  }
  const int port = qv::ParseInt(Attribute("http_port"));
  // Anything that does not parse to a value from 1 to 65535 leaves the camera with no server.
  if (port <= 0 || port > 65535) {
    Tell("no snapshot server: http_port \"" + Attribute("http_port") + "\" is not a TCP port");
    return 0;
  }
  // Only the exact text "True" turns authentication on; "true" leaves it off.
  const bool guarded = Attribute("authentication_required") == "True";
  server_ = std::make_unique<CameraServer>();
  std::string error;
  if (!server_->Start(image, static_cast<std::uint16_t>(port), Attribute("address", "127.0.0.1"),
                      guarded ? Attribute("username") : "", guarded ? Attribute("password") : "", &error)) {
    Tell("no snapshot server: " + error);
    // A server that failed to start is dropped, so BaseUrl and OnDestroy never deal with it.
    server_.reset();
    return 0;
  }
  Tell("serving snapshots at " + server_->BaseUrl() + (guarded ? " (basic authentication)" : ""));
  return 0;
}

void CameraDriver::OnDestroy() {
  // The server is stopped before the base class tears down the driver.
  server_.reset();
  WorldDriver::OnDestroy();
}

void CameraDriver::RegisterCommands() {
  RegisterUICmd("GET_PROPERTIES", [this](const qv::ICmdMessage&) {
    auto reply = qv::CreateXmlNode("properties");
    for (const char* name : {"address", "http_port", "authentication_required", "username", "password"}) {
      // Returns the raw attribute values, empty ones included.
      reply->AddChild(name, Attribute(name));
    }
    return reply;
  });
  RegisterUICmd("GET_SNAPSHOT_QUERY_STRING", [this](const qv::ICmdMessage&) {
    // When no snapshot_query attribute is set, the query is "/snapshot.jpg".
    return qv::CreateXmlNode("query_string", Attribute("snapshot_query", "/snapshot.jpg"));
  });
}

// --- quorvane_agent_identity.qvi -----------------------------------------------

IdentityDriver::IdentityDriver(const DeviceSpec& definition)
    : WorldDriver(definition), emails_(definition.users.begin(), definition.users.end()) {}

int IdentityDriver::Initialize(qv::ID::Device device, qv::XmlNode::Ptr& config, qv::XmlNode::Ptr state) {
  WorldDriver::Initialize(device, config, state);
  // Published during Initialize so that other code can find the identity agent through the
  // instance manager until OnDestroy withdraws it.
  GetInstanceManager().Publish(qv::kIdentityAgentInterfaceId, static_cast<qv::IIdentityAgent*>(this));
  return 0;
}

void IdentityDriver::OnDestroy() {
  GetInstanceManager().Withdraw(qv::kIdentityAgentInterfaceId);
  WorldDriver::OnDestroy();
}

int IdentityDriver::QueryInterface(const std::string& id, void** out) {
  if (id == qv::kIdentityAgentInterfaceId) {
    if (out) *out = static_cast<qv::IIdentityAgent*>(this);
    return 0;
  }
  return WorldDriver::QueryInterface(id, out);
}

std::string IdentityDriver::GetUserByEmail(const std::string& email) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Exact, case-sensitive membership: returns the email itself when it is known and an empty
  // string otherwise.
  return emails_.count(email) ? email : std::string();
}

void IdentityDriver::RefreshUserList() {
  Tell("user list refresh requested");
}

void IdentityDriver::SetUsers(std::vector<std::string> emails) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Building a set drops duplicate emails.
    emails_ = std::set<std::string>(emails.begin(), emails.end());
  }
  // The event fires after the lock is released, so listeners that call GetUserByEmail do not
  // block.
  AnnounceUsersUpdated();
}

void IdentityDriver::AnnounceUsersUpdated() {
  Tell("users updated");
  FireEvent(qv::kIdentityUsersUpdatedEvent, "UsersUpdated");
}

// --- the controller -------------------------------------------------------------

namespace {
class NetworkInformation : public qv::INetworkInformation {
 public:
  explicit NetworkInformation(std::string address) : address_(std::move(address)) {}
  // Holds a copy of the address taken when it was created; a later SetAddress does not change
  // objects already handed out.
  std::string GetIpAddress() const override { return address_; }

 private:
  std::string address_;
};
}  // namespace

// The address is moved in and later replaced under mutex_ by SetAddress.
ControllerDriver::ControllerDriver(std::string address)
    : QVBaseDriver(qv::GetKestrin().GetInstanceManager(), 0), address_(std::move(address)) {}

int ControllerDriver::QueryInterface(const std::string& id, void** out) {
  if (id == qv::kControllerInterfaceId) {
    if (out) *out = static_cast<qv::IControllerDriver*>(this);
    return 0;
  }
  return QVBaseDriver::QueryInterface(id, out);
}

std::shared_ptr<qv::INetworkInformation> ControllerDriver::GetNetworkInformation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::make_shared<NetworkInformation>(address_);
}

void ControllerDriver::SetAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  address_ = address;
}

// Matches exact driver file names; any other name gets no driver and returns null.
std::shared_ptr<qv::QVBaseDriver> MakeDriver(const DeviceSpec& definition) {
  if (definition.driver == "intercom.qvi") return std::make_shared<IntercomDriver>(definition);
  if (definition.driver == "camera.qvi") return std::make_shared<CameraDriver>(definition);
  if (definition.driver == qv::kIdentityAgentDriverFile) return std::make_shared<IdentityDriver>(definition);
  return nullptr;
}

}  // namespace intercomd
