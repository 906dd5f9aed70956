#pragma once
// The files FreeSWITCH needs beside the agent, made from the running agent's
// settings: mod_xml_curl's bindings to the configuration server, the event
// socket on loopback with the agent's password, and the modules to load.

#include <string>
#include <vector>

#include "kestrin/XmlNode.h"

namespace intercomctl {

struct FreeswitchSettings {
  std::string http_host;
  int http_port = 0;
  int esl_port = 0;
  std::string esl_password;
  unsigned snapshot_deadline_ms = 0;
};

// From intercomd's "freeswitch" answer; false with |error| set when a value
// is missing or unusable.
bool ReadFreeswitchSettings(const qv::XmlNode::Ptr& answer, FreeswitchSettings* settings, std::string* error);

struct FreeswitchFile {
  std::string name;  // inside FreeSWITCH's autoload_configs
  std::string text;
  unsigned mode;  // the event socket's file holds the password: 0600
};

// The sections the configuration server answers.
const std::vector<std::string>& ServedSections();
// Modules the agent relies on: the two links, SIP, the dialplan it hands
// out (XML dialplan, set and bridge with user/ dial strings) and the api
// commands it sends.
const std::vector<std::string>& NeededModules();

std::vector<FreeswitchFile> MakeFreeswitchFiles(const FreeswitchSettings& settings);

// Writes each file atomically into the directory |dir|; false with |error|
// naming the file at fault. Files written before it stay written.
bool WriteFreeswitchFiles(const std::string& dir, const std::vector<FreeswitchFile>& files,
                          std::string* error);

}  // namespace intercomctl
