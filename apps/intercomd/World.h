#pragma once
// The world file: the host's view of the controller, its devices and the
// agent's settings.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/Api.h"
#include "kestrin/XmlNode.h"

namespace intercomd {

struct ControllerSpec {
  qv::ID::Device id = 1;
  std::string name;
  std::string uuid;
  std::string common_name;
  std::string mac;
  std::string ipv4;  // empty: the machine's own
};

struct AgentSpec {
  qv::ID::Device id = 0;
  std::string library;
};

// A device element's attributes, owned by the driver so that the world's
// document goes once it is read. Of a name given twice the first counts, as
// when the document is asked.
class DeviceAttributes {
 public:
  DeviceAttributes() = default;
  explicit DeviceAttributes(const std::vector<std::pair<std::string, std::string>>& attributes);
  // None when the element has no such attribute; a present one may be empty.
  std::optional<std::string_view> Find(std::string_view name) const;
  // The value, empty when absent.
  std::string Get(std::string_view name) const;

 private:
  // "name\0value\0" for each: one block per device. Neither holds a NUL.
  std::string packed_;
};

struct DeviceSpec {
  qv::ID::Device id = 0;
  qv::ID::Device parent = 0;
  int type = 0;
  std::string name;
  std::string driver;
  DeviceAttributes attributes;     // every attribute of its element
  std::vector<std::string> users;  // the email of each <user> child that has one
};

// What a driver needs of its <device> element: type, name, driver, every
// attribute and the users.
void ReadDeviceElement(const qv::XmlNode& element, DeviceSpec* device);

struct World {
  ControllerSpec controller;
  AgentSpec agent;
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<DeviceSpec> devices;
};

// One check for a setting's value wherever it comes from (the world file or
// a flag): false with |problem| set (for example "\"99999\" is not a TCP
// port") when the value is unusable.
bool CheckSetting(const std::string& name, const std::string& value, std::string* problem);
// A TCP port, 1 to 65535, in digits only.
bool IsTcpPort(const std::string& text);
// Where the agent library |library| is looked for, in order: a path as it
// is, a bare name next to the executable's ../lib and then by the loader.
std::vector<std::string> AgentLibraryCandidates(const std::string& library, const std::string& executableDir);
// A dotted-quad IPv4 address (the controller's, --ip).
bool CheckIpv4(const std::string& value, std::string* problem);

// Parses and checks a world document. On failure returns false and sets
// |error| to one line naming what is wrong.
bool ParseWorld(const std::string& text, World* world, std::string* error);
bool LoadWorld(const std::string& path, World* world, std::string* error);
// A world file is read whole; a larger one, or one that is not a regular
// file (a device, a FIFO), is refused rather than read without end.
inline constexpr std::size_t kMaxWorldBytes = 1024 * 1024;
// The text of a world file; false with |error| set when it cannot be read.
bool LoadWorldText(const std::string& path, std::string* text, std::string* error);
// Every problem of a world document, one line each (empty: none); |world|
// gets what could be read.
std::vector<std::string> WorldProblems(const std::string& text, World* world);

// The demo world compiled into the daemon, used without --config.
const std::string& EmbeddedWorld();

}  // namespace intercomd
