/*
 * Reads two FreeSWITCH XML configuration files with pugixml. Load parses a file and checks the
 * name on its root configuration element. FindXmlCurlBinding then walks the bindings for a
 * gateway-url param that lists the wanted section, and ReadEventSocketConf pulls three params from
 * settings. Each public function returns false with |error| set when a check fails.
 * ReadEventSocketConf fills |settings| before it validates, so on failure |settings| still holds
 * what was read.
 */
#include "fsemu/FreeswitchConf.h"

#include <cstdlib>
#include <sstream>

#include <pugixml.hpp>

namespace fsemu {
namespace {

bool Load(const std::string& path, const char* name, pugi::xml_document* doc, pugi::xml_node* conf,
          std::string* error) {
  if (!doc->load_file(path.c_str())) {
    *error = path + ": cannot be read as XML";
    return false;
  }
  *conf = doc->child("configuration");
  // A file without a <configuration> root gives a null node whose name attribute reads as empty,
  // so such a file fails this check too.
  if (std::string(conf->attribute("name").value()) != name) {
    *error = path + ": not a <configuration name=\"" + name + "\">";
    return false;
  }
  return true;
}

std::string ParamValue(const pugi::xml_node& parent, const char* name) {
  // A missing param or value attribute yields an empty string from pugixml, which the atoi callers
  // turn into 0.
  return parent.find_child_by_attribute("param", "name", name).attribute("value").value();
}

// FreeSWITCH separates the sections of a binding with '|' (or blanks).
bool Lists(const std::string& sections, const std::string& section) {
  // Commas count as separators as well, so "dialplan|directory" and "dialplan, directory" both
  // list "directory"; whole words are compared, so "directorys" does not match.
  std::string list = sections;
  for (char& c : list) {
    if (c == '|' || c == ',') c = ' ';
  }
  std::istringstream words(list);
  for (std::string word; words >> word;) {
    if (word == section) return true;
  }
  return false;
}

}  // namespace

bool FindXmlCurlBinding(const std::string& path, const std::string& section, XmlCurlBinding* binding,
                        std::string* error) {
  pugi::xml_document doc;
  pugi::xml_node conf;
  if (!Load(path, "xml_curl.conf", &doc, &conf, error)) return false;
  // The first binding whose gateway-url lists the section wins, and later bindings are not
  // examined.
  for (pugi::xml_node node : conf.child("bindings").children("binding")) {
    pugi::xml_node url = node.find_child_by_attribute("param", "name", "gateway-url");
    if (!url || !Lists(url.attribute("bindings").value(), section)) continue;
    binding->url = url.attribute("value").value();
    binding->timeout_seconds = std::atoi(ParamValue(node, "timeout").c_str());
    return true;
  }
  *error = path + ": no binding for the " + section + " section";
  return false;
}

bool ReadEventSocketConf(const std::string& path, EventSocketSettings* settings, std::string* error) {
  pugi::xml_document doc;
  pugi::xml_node conf;
  if (!Load(path, "event_socket.conf", &doc, &conf, error)) return false;
  pugi::xml_node params = conf.child("settings");
  settings->listen_ip = ParamValue(params, "listen-ip");
  settings->port = std::atoi(ParamValue(params, "listen-port").c_str());
  settings->password = ParamValue(params, "password");
  // An absent or non-numeric listen-port reads as 0 and is rejected here along with out-of-range
  // ports; listen-ip may stay empty.
  if (settings->port <= 0 || settings->port > 65535 || settings->password.empty()) {
    *error = path + ": needs listen-port and password";
    return false;
  }
  return true;
}

}  // namespace fsemu
