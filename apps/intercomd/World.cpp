/*
 * Reads a world document into a World and checks it. LoadWorldText reads a regular file of bounded
 * size. ReadWorld walks the XML, notes each problem it finds and reads on, while ParseWorld
 * reports only the first problem and WorldProblems returns them all. The controller, the agent and
 * every device draw from one set of ids, which must be unique and above 0; device parents are
 * checked once every device has been read. DeviceAttributes keeps each device's attributes in one
 * packed string. CheckSetting and CheckIpv4 judge values that may also come from flags.
 */
#include "World.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

#include "directory/SipIdentity.h"
#include "embedded_world.h"
#include "fsconfig/EarlyMediaSetting.h"
#include "kestrin/ConfigManager.h"
#include "kestrin/Logging.h"
#include "kestrin/System.h"
#include "kestrin/Text.h"

namespace intercomd {
namespace {

// At most ten characters, the digit count of the largest 32-bit value. Zero is refused: a parent
// of 0 means no parent.
bool ParseId(const std::string& text, qv::ID::Device* out) {
  if (text.size() > 10) return false;
  const std::optional<std::uint32_t> value = qv::ParseDecimal<std::uint32_t>(text);
  if (!value || *value == 0) return false;
  *out = static_cast<qv::ID::Device>(*value);
  return true;
}

// |error| may be null. It always returns false, for the "ok || Fail(...)" form used below.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

// Reserves the length of every name and value plus two NULs each. A repeated name is skipped, so
// the first occurrence wins. c_str cuts a string at any NUL inside it, which keeps the packed text
// parseable; shrink_to_fit then drops the room reserved for the skipped parts.
DeviceAttributes::DeviceAttributes(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::size_t size = 0;
  for (const auto& [name, value] : attributes) size += name.size() + value.size() + 2;
  packed_.reserve(size);
  for (const auto& [name, value] : attributes) {
    // c_str: the document's text ends at a NUL as well.
    if (Find(name.c_str())) continue;
    packed_.append(name.c_str()).push_back('\0');
    packed_.append(value.c_str()).push_back('\0');
  }
  packed_.shrink_to_fit();
}

// Steps through name/value pairs. In "a\0" "1\0" "b\0" "\0", the name "b" ends at 5 and its value
// at 6, so Find("b") returns a present but empty value, while Find("c") runs off the end and
// returns nullopt.
std::optional<std::string_view> DeviceAttributes::Find(std::string_view name) const {
  const std::string_view packed = packed_;
  for (std::size_t at = 0; at < packed.size();) {
    const std::size_t nameEnd = packed.find('\0', at);
    const std::size_t valueEnd = packed.find('\0', nameEnd + 1);
    if (packed.substr(at, nameEnd - at) == name) return packed.substr(nameEnd + 1, valueEnd - nameEnd - 1);
    at = valueEnd + 1;
  }
  return std::nullopt;
}

std::string DeviceAttributes::Get(std::string_view name) const {
  return std::string(Find(name).value_or(std::string_view()));
}

// |attributes| takes every attribute of the element, id and parent included. |users| is rebuilt
// from the <user> children that have a non-empty email; other children are ignored.
void ReadDeviceElement(const qv::XmlNode& element, DeviceSpec* device) {
  device->type = qv::ParseInt(element.GetAttribute("type"));
  device->name = element.GetAttribute("name");
  device->driver = element.GetAttribute("driver");
  device->attributes = DeviceAttributes(element.GetAttributes());
  device->users.clear();
  for (const auto& child : element.GetChildren()) {
    std::string email = child->GetAttribute("email");
    if (child->GetName() == "user" && !email.empty()) device->users.push_back(std::move(email));
  }
}

// At most five characters are parsed as a 16-bit value; 0 is refused.
bool IsTcpPort(const std::string& text) {
  if (text.size() > 5) return false;
  const std::optional<std::uint16_t> port = qv::ParseDecimal<std::uint16_t>(text);
  return port && *port > 0;
}

// A library name holding '/' is used as given. For "libagent.so" and "/opt/x/bin" the order is
// "/opt/x/bin/../lib/libagent.so", then "/opt/x/bin/../../lib/libagent.so", then the bare name.
std::vector<std::string> AgentLibraryCandidates(const std::string& library,
                                                const std::string& executableDir) {
  if (library.find('/') != std::string::npos) return {library};
  return {executableDir + "/../lib/" + library, executableDir + "/../../lib/" + library, library};
}

// Only the names tested here are judged; any other setting passes.
bool CheckSetting(const std::string& name, const std::string& value, std::string* problem) {
  if ((name == "http_port" || name == "esl_port") && !IsTcpPort(value)) {
    return Fail(problem, "\"" + value + "\" is not a TCP port");
  }
  if (name == "log_level" && !qv::IsLogLevel(value)) {
    return Fail(problem, "\"" + value + "\" is not one of trace, debug, info, warn, error, off");
  }
  if (name == qv_videointercom::kFreeswitchEarlyMediaSetting &&
      !qv_videointercom::ParseFreeswitchEarlyMedia(value)) {
    return Fail(problem, "\"" + value + "\" is neither broadcast nor stock");
  }
  if ((name == "state_file" || name == "control_socket") && value.empty()) {
    return Fail(problem, "a path is needed");
  }
  // A socket path needs room for a terminating NUL in sun_path, so its length must be less than
  // the array's size.
  if (name == "control_socket" && value.size() >= sizeof(sockaddr_un::sun_path)) {
    return Fail(problem, "longer than the " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                             " bytes a socket's path may have");
  }
  return true;
}

// inet_pton with AF_INET accepts only the dotted-decimal form with four parts.
bool CheckIpv4(const std::string& value, std::string* problem) {
  in_addr address;
  if (::inet_pton(AF_INET, value.c_str(), &address) != 1) {
    return Fail(problem, "\"" + value + "\" is not an IPv4 address");
  }
  return true;
}

namespace {

// Reads what it can of a world document: a problem in one element is noted
// and the reading goes on, so that a check lists them all. Only a document
// that is not a world at all stops it.
void ReadWorld(const std::string& text, World* world, std::vector<std::string>* problems) {
  auto note = [problems](const std::string& problem) { problems->push_back(problem); };
  auto doc = qv::CreateXmlDocument(text);
  qv::XmlNode::Ptr root = doc ? doc->GetRoot() : nullptr;
  // Neither XML nor a <world> root: the one problem is noted and |world| is left untouched.
  if (!root) {
    const std::string where = qv::XmlProblem(text);
    return note("not well-formed XML" + (where.empty() ? std::string() : " at " + where));
  }
  if (root->GetName() != "world")
    return note("the root element must be <world>, not <" + root->GetName() + ">");

  // Shared by the controller, the agent and every device, so an id may appear only once across all
  // of them.
  std::set<qv::ID::Device> ids;
  std::string problem;
  if (auto controller = root->GetChild("controller")) {
    // On failure the controller keeps its default id and takes no place in |ids|.
    if (ParseId(controller->GetAttribute("id"), &world->controller.id)) {
      ids.insert(world->controller.id);
    } else {
      note("<controller> needs a numeric id above 0");
    }
    world->controller.name = controller->GetAttribute("name");
    world->controller.uuid = controller->GetAttribute("uuid");
    world->controller.common_name = controller->GetAttribute("common_name");
    world->controller.mac = controller->GetAttribute("mac");
    world->controller.ipv4 = controller->GetAttribute("ipv4");
    // An empty ipv4 is allowed: it means the machine's own.
    if (!world->controller.ipv4.empty() && !CheckIpv4(world->controller.ipv4, &problem)) {
      note("<controller> ipv4: " + problem);
    }
  } else {
    note("missing <controller>");
  }

  if (auto agent = root->GetChild("agent")) {
    if (!ParseId(agent->GetAttribute("id"), &world->agent.id)) {
      note("<agent> needs a numeric id above 0");
    } else if (!ids.insert(world->agent.id).second) {
      note("<agent> id " + std::to_string(world->agent.id) + " is used twice");
    }
    world->agent.library = agent->GetAttribute("library");
    if (world->agent.library.empty()) note("<agent> needs a library attribute");
  } else {
    note("missing <agent>");
  }

  qv::ConfigManager known;
  if (auto settings = root->GetChild("settings")) {
    for (const auto& setting : settings->GetChildren()) {
      std::string name = setting->GetAttribute("name");
      if (setting->GetName() != "setting" || name.empty()) {
        note("<settings> holds only <setting name=\"…\">");
      } else if (!known.IsKnown(name)) {
        note("unknown setting \"" + name + "\"");
      } else if (!CheckSetting(name, setting->GetData(), &problem)) {
        note("setting " + name + ": " + problem);
      } else {
        // Only settings that pass every check reach |world|; the value is the element's text.
        world->settings.emplace_back(name, setting->GetData());
      }
    }
  }

  if (auto devices = root->GetChild("devices")) {
    for (const auto& element : devices->GetChildren()) {
      if (element->GetName() != "device") {
        note("<devices> holds only <device>, not <" + element->GetName() + ">");
        continue;
      }
      DeviceSpec device;
      std::string id = element->GetAttribute("id");
      if (!ParseId(id, &device.id)) {
        note("<device id=\"" + id + "\"> needs a numeric id above 0");
        continue;
      }
      // A device whose id is already taken is dropped. Its id was inserted before the parent test,
      // so a device later dropped for a bad parent still holds its id.
      if (!ids.insert(device.id).second) {
        note("device id " + id + " is used twice");
        continue;
      }
      std::string parent = element->GetAttribute("parent");
      if (!parent.empty() && !ParseId(parent, &device.parent)) {
        note("device " + id + ": parent \"" + parent + "\" is not a device id");
        continue;
      }
      ReadDeviceElement(*element, &device);
      // It becomes a FreeSWITCH directory user, its account code and caller
      // id: it follows the rules of the users the agent makes itself.
      const std::string sipUser = element->GetAttribute("sip_user");
      // The device is kept; the problem is only noted. Other drivers' sip_user values are not
      // checked here.
      if (device.driver == "intercom.qvi" && !sipUser.empty() && !qv_videointercom::IsPlainSipUser(sipUser)) {
        note("device " + id + " (" + device.driver + "): sip_user \"" + sipUser + "\" may hold only " +
             qv_videointercom::kPlainSipUserText);
      }
      world->devices.push_back(device);
    }
  }
  // Parents are checked after the loop, so a parent may come later in the document, and the
  // controller's or the agent's id also counts as a parent.
  for (const auto& device : world->devices) {
    if (device.parent != 0 && !ids.count(device.parent)) {
      note("device " + std::to_string(device.id) + ": parent " + std::to_string(device.parent) +
           " does not exist");
    }
  }
}

}  // namespace

// |world| may be partly filled even when this returns false.
bool ParseWorld(const std::string& text, World* world, std::string* error) {
  std::vector<std::string> problems;
  ReadWorld(text, world, &problems);
  return problems.empty() || Fail(error, problems.front());
}

std::vector<std::string> WorldProblems(const std::string& text, World* world) {
  std::vector<std::string> problems;
  ReadWorld(text, world, &problems);
  return problems;
}

// Fails with a message when the path cannot be opened, is not a regular file, or holds more than
// kMaxWorldBytes.
bool LoadWorldText(const std::string& path, std::string* text, std::string* error) {
  // Not blocking: a FIFO would wait for a writer before it could be refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(error, std::string("cannot read the file: ") + std::strerror(errno));
  struct stat info {};
  std::string problem;
  if (::fstat(fd, &info) != 0) {
    problem = std::string("cannot read the file: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<std::uintmax_t>(info.st_size) > kMaxWorldBytes) {
    problem = "larger than 1 MiB";
  } else {
    // It may still grow while it is read.
    text->resize(kMaxWorldBytes + 1);
    std::size_t got = 0;
    while (got < text->size()) {
      const ssize_t n = ::read(fd, &(*text)[got], text->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = std::string("cannot read the file: ") + std::strerror(errno);
      // A read of 0 is end of file and a failed read ends the loop; |text| keeps only the bytes
      // read.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text->resize(got);
    if (problem.empty() && got > kMaxWorldBytes) problem = "larger than 1 MiB";
  }
  ::close(fd);
  return problem.empty() || Fail(error, problem);
}

// The file's problem stops the load before any parsing happens.
bool LoadWorld(const std::string& path, World* world, std::string* error) {
  std::string text;
  return LoadWorldText(path, &text, error) && ParseWorld(text, world, error);
}

// Copied into a std::string once, on the first call.
const std::string& EmbeddedWorld() {
  static const std::string kText = kEmbeddedWorld;
  return kText;
}

}  // namespace intercomd
