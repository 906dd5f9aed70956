#pragma once
// The files FreeSWITCH needs beside the agent, made from the running agent's
// settings: mod_xml_curl's bindings to the configuration server, the event
// socket on loopback with the agent's password, the modules to load, the
// controller's address as FreeSWITCH's own, and the cloud's authority where
// the external profile looks for it.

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
  // The controller's address; set only when FreeSWITCH runs on this machine
  // (its SIP profiles then listen there).
  std::string controller_ip;
  std::string tls_cert_dir;
  // The certificates of "ca_file" (PEM), empty when it is not set.
  std::string ca_certificates;
};

// From intercomd's "freeswitch" answer, and the certificates of the
// authority file it names; false with |error| set when a value is missing
// or unusable, or that file holds no certificate.
bool ReadFreeswitchSettings(const qv::XmlNode::Ptr& answer, FreeswitchSettings* settings, std::string* error);

struct FreeswitchFile {
  std::string dir;  // FreeSWITCH's autoload_configs, or the TLS certificate directory
  std::string name;
  std::string text;
  unsigned mode;  // the event socket's file holds the password: 0600
  std::string Path() const { return dir + "/" + name; }
};

// The sections the configuration server answers.
const std::vector<std::string>& ServedSections();
// Modules the agent relies on: the two links, SIP, the dialplan it hands
// out (XML dialplan, set and bridge with user/ dial strings) and the api
// commands it sends.
const std::vector<std::string>& NeededModules();

// The files for FreeSWITCH's autoload_configs directory |dir| and its TLS
// certificate directory.
std::vector<FreeswitchFile> MakeFreeswitchFiles(const FreeswitchSettings& settings, const std::string& dir);

// Writes each file atomically into its directory; false with |error| naming
// the file at fault. Files written before it stay written. Run as root into
// a directory another user owns (FreeSWITCH's), the files become that
// user's; nothing that user can put in the directory (a link, a file of
// the same name) redirects a write or a change of owner.
bool WriteFreeswitchFiles(const std::vector<FreeswitchFile>& files, std::string* error);

}  // namespace intercomctl
