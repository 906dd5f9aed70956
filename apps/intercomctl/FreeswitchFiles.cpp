#include "FreeswitchFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrin/System.h"
#include "kestrin/Text.h"

namespace intercomctl {
namespace {

constexpr const char* kHeader =
    "<!-- Written by intercomctl freeswitch-config from intercomd's settings. -->\n";
// Seconds; the server is on this machine or the local network.
constexpr unsigned kConnectTimeout = 2;
constexpr unsigned kRequestTimeout = 5;

std::optional<int> Port(const std::string& text) {
  auto value = text.size() <= 5 ? qv::ParseDecimal<std::uint16_t>(text) : std::nullopt;
  if (!value || *value == 0) return std::nullopt;
  return *value;
}

qv::XmlNode::Ptr Param(const qv::XmlNode::Ptr& parent, const std::string& name, const std::string& value) {
  auto param = parent->AddChild("param");
  param->SetAttribute("name", name);
  param->SetAttribute("value", value);
  return param;
}

qv::XmlNode::Ptr Configuration(const std::string& name, const std::string& description) {
  auto node = qv::CreateXmlNode("configuration");
  node->SetAttribute("name", name);
  node->SetAttribute("description", description);
  return node;
}

// A dialplan request waits for the door station's snapshot for up to the
// snapshot deadline before it is answered.
unsigned TotalTimeout(const std::string& section, const FreeswitchSettings& settings) {
  if (section != "dialplan") return kRequestTimeout;
  return (settings.snapshot_deadline_ms + 999) / 1000 + kRequestTimeout;
}

std::string XmlCurlConf(const FreeswitchSettings& settings) {
  auto conf = Configuration("xml_curl.conf", "the intercom agent's configuration server");
  auto bindings = conf->AddChild("bindings");
  const std::string url = "http://" + settings.http_host + ":" + std::to_string(settings.http_port) + "/";
  // One binding per section, so that each has the time-out it needs.
  for (const std::string& section : ServedSections()) {
    auto binding = bindings->AddChild("binding");
    binding->SetAttribute("name", "intercom-" + section);
    Param(binding, "gateway-url", url)->SetAttribute("bindings", section);
    Param(binding, "connect-timeout", std::to_string(kConnectTimeout));
    Param(binding, "timeout", std::to_string(TotalTimeout(section, settings)));
  }
  return kHeader + conf->OuterXml() + "\n";
}

std::string EventSocketConf(const FreeswitchSettings& settings) {
  auto conf = Configuration("event_socket.conf", "the intercom agent's event link");
  auto params = conf->AddChild("settings");
  Param(params, "nat-map", "false");
  Param(params, "listen-ip", "127.0.0.1");
  Param(params, "listen-port", std::to_string(settings.esl_port));
  Param(params, "password", settings.esl_password);
  return kHeader + conf->OuterXml() + "\n";
}

std::string ModulesConf() {
  auto conf = Configuration("modules.conf", "Modules");
  auto modules = conf->AddChild("modules");
  for (const std::string& module : NeededModules()) modules->AddChild("load")->SetAttribute("module", module);
  return kHeader + conf->OuterXml() + "\n";
}

}  // namespace

bool ReadFreeswitchSettings(const qv::XmlNode::Ptr& answer, FreeswitchSettings* settings,
                            std::string* error) {
  if (!answer || answer->GetName() != "freeswitch") {
    *error = "intercomd gave no FreeSWITCH settings";
    return false;
  }
  auto httpPort = Port(answer->GetAttribute("http_port"));
  auto eslPort = Port(answer->GetAttribute("esl_port"));
  const std::string deadline = answer->GetAttribute("snapshot_deadline_ms");
  auto deadlineMs = deadline.size() <= 9 ? qv::ParseDecimal<std::uint32_t>(deadline) : std::nullopt;
  settings->http_host = answer->GetAttribute("http_host");
  settings->esl_password = answer->GetAttribute("esl_password");
  if (!httpPort || !eslPort || settings->http_host.empty()) {
    *error = "intercomd's http_port, esl_port or address is unusable";
    return false;
  }
  if (settings->esl_password.empty()) {
    *error = "intercomd's esl_password is empty; FreeSWITCH's event socket needs one";
    return false;
  }
  settings->http_port = *httpPort;
  settings->esl_port = *eslPort;
  settings->snapshot_deadline_ms = deadlineMs.value_or(0);
  return true;
}

const std::vector<std::string>& ServedSections() {
  static const std::vector<std::string> kSections = {"configuration", "directory", "dialplan"};
  return kSections;
}

const std::vector<std::string>& NeededModules() {
  // Besides the agent's own needs, the codecs its profiles offer beyond
  // the core's G.711: G.722 and GSM (spandsp), Opus, H.264 (passed through).
  static const std::vector<std::string> kModules = {
      "mod_console",      "mod_logfile", "mod_xml_curl", "mod_event_socket", "mod_commands", "mod_dptools",
      "mod_dialplan_xml", "mod_sofia",   "mod_spandsp",  "mod_opus",         "mod_h26x",
  };
  return kModules;
}

std::vector<FreeswitchFile> MakeFreeswitchFiles(const FreeswitchSettings& settings) {
  // FreeSWITCH reads every autoload_configs/*.xml.
  return {
      {"xml_curl.conf.xml", XmlCurlConf(settings), 0644},
      {"event_socket.conf.xml", EventSocketConf(settings), 0600},
      {"modules.conf.xml", ModulesConf(), 0644},
  };
}

bool WriteFreeswitchFiles(const std::string& dir, const std::vector<FreeswitchFile>& files,
                          std::string* error) {
  struct stat info;
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = dir + " is not a directory";
    return false;
  }
  for (const FreeswitchFile& file : files) {
    const std::string path = dir + "/" + file.name;
    if (int result = qv::FileX::SaveAtomic(path, file.text, file.mode); result != 0) {
      *error = "cannot write " + path + ": " + std::strerror(-result);
      return false;
    }
    // Run as root into FreeSWITCH's own directory: the files become its
    // user's, so that it can read the private one.
    if (::geteuid() == 0 && info.st_uid != 0 && ::chown(path.c_str(), info.st_uid, info.st_gid) != 0) {
      *error = "cannot hand " + path + " to FreeSWITCH's user: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace intercomctl
