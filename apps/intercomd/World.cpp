#include "World.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

#include "embedded_world.h"
#include "fsconfig/EarlyMediaSetting.h"
#include "kestrin/ConfigManager.h"
#include "kestrin/Logging.h"
#include "kestrin/System.h"
#include "kestrin/Text.h"

namespace intercomd {
namespace {

bool ParseId(const std::string& text, qv::ID::Device* out) {
  if (text.size() > 10) return false;
  const std::optional<std::uint32_t> value = qv::ParseDecimal<std::uint32_t>(text);
  if (!value || *value == 0) return false;
  *out = static_cast<qv::ID::Device>(*value);
  return true;
}

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

bool IsPort(const std::string& text) {
  if (text.size() > 5) return false;
  const std::optional<std::uint16_t> port = qv::ParseDecimal<std::uint16_t>(text);
  return port && *port > 0;
}

}  // namespace

bool CheckSetting(const std::string& name, const std::string& value, std::string* problem) {
  if ((name == "http_port" || name == "esl_port") && !IsPort(value)) {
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
  return true;
}

bool CheckIpv4(const std::string& value, std::string* problem) {
  in_addr address;
  if (::inet_pton(AF_INET, value.c_str(), &address) != 1) {
    return Fail(problem, "\"" + value + "\" is not an IPv4 address");
  }
  return true;
}

bool ParseWorld(const std::string& text, World* world, std::string* error) {
  auto doc = qv::CreateXmlDocument(text);
  qv::XmlNode::Ptr root = doc ? doc->GetRoot() : nullptr;
  if (!root) return Fail(error, "not well-formed XML");
  if (root->GetName() != "world")
    return Fail(error, "the root element must be <world>, not <" + root->GetName() + ">");

  std::set<qv::ID::Device> ids;
  auto controller = root->GetChild("controller");
  if (!controller) return Fail(error, "missing <controller>");
  if (!ParseId(controller->GetAttribute("id"), &world->controller.id)) {
    return Fail(error, "<controller> needs a numeric id above 0");
  }
  world->controller.name = controller->GetAttribute("name");
  world->controller.uuid = controller->GetAttribute("uuid");
  world->controller.common_name = controller->GetAttribute("common_name");
  world->controller.mac = controller->GetAttribute("mac");
  world->controller.ipv4 = controller->GetAttribute("ipv4");
  std::string problem;
  if (!world->controller.ipv4.empty() && !CheckIpv4(world->controller.ipv4, &problem)) {
    return Fail(error, "<controller> ipv4: " + problem);
  }
  ids.insert(world->controller.id);

  auto agent = root->GetChild("agent");
  if (!agent) return Fail(error, "missing <agent>");
  if (!ParseId(agent->GetAttribute("id"), &world->agent.id))
    return Fail(error, "<agent> needs a numeric id above 0");
  world->agent.library = agent->GetAttribute("library");
  if (world->agent.library.empty()) return Fail(error, "<agent> needs a library attribute");
  if (!ids.insert(world->agent.id).second)
    return Fail(error, "<agent> id " + std::to_string(world->agent.id) + " is used twice");

  qv::ConfigManager known;
  if (auto settings = root->GetChild("settings")) {
    for (const auto& setting : settings->GetChildren()) {
      std::string name = setting->GetAttribute("name");
      if (setting->GetName() != "setting" || name.empty())
        return Fail(error, "<settings> holds only <setting name=\"…\">");
      if (!known.IsKnown(name)) return Fail(error, "unknown setting \"" + name + "\"");
      if (!CheckSetting(name, setting->GetData(), &problem)) {
        return Fail(error, "setting " + name + ": " + problem);
      }
      world->settings.emplace_back(name, setting->GetData());
    }
  }

  if (auto devices = root->GetChild("devices")) {
    for (const auto& element : devices->GetChildren()) {
      if (element->GetName() != "device") return Fail(error, "<devices> holds only <device>");
      DeviceSpec device;
      std::string id = element->GetAttribute("id");
      if (!ParseId(id, &device.id))
        return Fail(error, "<device id=\"" + id + "\"> needs a numeric id above 0");
      if (!ids.insert(device.id).second) return Fail(error, "device id " + id + " is used twice");
      std::string parent = element->GetAttribute("parent");
      if (!parent.empty() && !ParseId(parent, &device.parent)) {
        return Fail(error, "device " + id + ": parent \"" + parent + "\" is not a device id");
      }
      device.type = qv::ParseInt(element->GetAttribute("type"));
      device.name = element->GetAttribute("name");
      device.driver = element->GetAttribute("driver");
      device.element = element;
      world->devices.push_back(device);
    }
  }
  for (const auto& device : world->devices) {
    if (device.parent != 0 && !ids.count(device.parent)) {
      return Fail(error, "device " + std::to_string(device.id) + ": parent " + std::to_string(device.parent) +
                             " does not exist");
    }
  }
  return true;
}

bool LoadWorld(const std::string& path, World* world, std::string* error) {
  std::string text;
  if (long read = qv::FileX::Load(path, text); read < 0) {
    return Fail(error, std::string("cannot read the file: ") + std::strerror(static_cast<int>(-read)));
  }
  return ParseWorld(text, world, error);
}

const std::string& EmbeddedWorld() {
  static const std::string kText = kEmbeddedWorld;
  return kText;
}

}  // namespace intercomd
