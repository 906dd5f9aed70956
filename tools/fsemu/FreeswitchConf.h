#pragma once
// Reads the two autoload_configs files that tie a FreeSWITCH to the agent,
// as FreeSWITCH would: the mod_xml_curl binding of a section, and the event
// socket's port and password.

#include <string>

namespace fsemu {

struct XmlCurlBinding {
  std::string url;
  int timeout_seconds = 0;  // 0: none given
};

// The binding of xml_curl.conf(.xml) at |path| that serves |section|; false
// with |error| set when there is none or the file is not a configuration.
bool FindXmlCurlBinding(const std::string& path, const std::string& section, XmlCurlBinding* binding,
                        std::string* error);

struct EventSocketSettings {
  std::string listen_ip;
  int port = 0;
  std::string password;
};

bool ReadEventSocketConf(const std::string& path, EventSocketSettings* settings, std::string* error);

}  // namespace fsemu
