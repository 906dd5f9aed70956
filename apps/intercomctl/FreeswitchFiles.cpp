#include "FreeswitchFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "kestrin/Text.h"

namespace intercomctl {
namespace {

constexpr const char* kHeader =
    "<!-- Written by intercomctl freeswitch-config from intercomd's settings. -->\n";
// Seconds; the server is on this machine or the local network.
constexpr unsigned kConnectTimeout = 2;
constexpr unsigned kRequestTimeout = 5;
// FreeSWITCH's external profile checks the servers it connects to against
// this file of its "tls-cert-dir" only.
constexpr const char* kAuthorityFile = "cafile.pem";
// An authority file is a few certificates; the system's bundle is some
// hundreds of kilobytes.
constexpr off_t kMaxAuthorityFile = 4 << 20;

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

// The profiles listen on $${local_ip_v4} and take registrations for
// $${domain}: both are the controller's address, whatever FreeSWITCH
// guessed or its vars.xml set before this file. FreeSWITCH's preprocessor
// takes one directive per line; |address| is a checked IPv4 address.
std::string AddressVars(const std::string& address) {
  std::string text = std::string(kHeader) + "<include>\n";
  for (const char* name : {"local_ip_v4", "domain", "domain_name"}) {
    text += "  <X-PRE-PROCESS cmd=\"set\" data=\"" + std::string(name) + "=" + address + "\"/>\n";
  }
  return text + "</include>\n";
}

// The certificates of |pem|, each re-encoded; nothing else of it (a key, text).
std::string Certificates(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                               &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!in || !out) return {};
  while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
    PEM_write_bio_X509(out.get(), certificate);
    X509_free(certificate);
  }
  ERR_clear_error();
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The certificates in the regular file |path|; false with |error| set.
bool ReadCertificates(const std::string& path, std::string* certificates, std::string* error) {
  // Not blocking on a FIFO; only a regular file of bounded size is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat info;
  std::string text;
  if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxAuthorityFile) {
    char buffer[8192];
    ssize_t got;
    while (text.size() <= static_cast<std::size_t>(kMaxAuthorityFile) &&
           ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))) {
      if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    }
  }
  if (fd >= 0) ::close(fd);
  *certificates = Certificates(text);
  if (certificates->empty()) *error = "ca_file " + path + " is not a readable file of certificates";
  return !certificates->empty();
}

// A name beside |name| that nobody can guess.
std::string TemporaryName(const std::string& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string suffix(12, '0');
  for (char& c : suffix) c = kDigits[random() % 16];
  return "." + name + "." + suffix;
}

// Writes |file| through a fresh temporary file in the directory open as
// |dirFd|, given owner and mode while only this process holds it, then
// renamed over the name. 0 or an errno value.
int WriteAt(int dirFd, const FreeswitchFile& file, const struct stat& dir) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temp = TemporaryName(file.name);
    fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int result = 0;
  // Run as root into FreeSWITCH's own directory: the files become its
  // user's, so that it can read the private one.
  if (::geteuid() == 0 && dir.st_uid != 0 && ::fchown(fd, dir.st_uid, dir.st_gid) != 0) result = errno;
  if (result == 0 && ::fchmod(fd, file.mode) != 0) result = errno;
  for (std::size_t done = 0; result == 0 && done < file.text.size();) {
    const ssize_t n = ::write(fd, file.text.data() + done, file.text.size() - done);
    if (n < 0 && errno != EINTR) result = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (result == 0 && ::fsync(fd) != 0) result = errno;
  if (::close(fd) != 0 && result == 0) result = errno;
  if (result == 0 && ::renameat(dirFd, temp.c_str(), dirFd, file.name.c_str()) != 0) result = errno;
  if (result != 0) {
    ::unlinkat(dirFd, temp.c_str(), 0);
    return result;
  }
  return ::fsync(dirFd) == 0 ? 0 : errno;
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
  settings->tls_cert_dir = answer->GetAttribute("tls_cert_dir");
  if (!httpPort || !eslPort || settings->http_host.empty()) {
    *error = "intercomd's http_port, esl_port or address is unusable";
    return false;
  }
  if (settings->esl_password.empty()) {
    *error = "intercomd's esl_password is empty; FreeSWITCH's event socket needs one";
    return false;
  }
  // A FreeSWITCH beside us (the configuration server on loopback) listens
  // on the controller's address.
  if (settings->http_host.rfind("127.", 0) == 0) {
    settings->controller_ip = answer->GetAttribute("controller_ip");
    in_addr address{};
    if (::inet_pton(AF_INET, settings->controller_ip.c_str(), &address) != 1) {
      *error = "intercomd's controller address: \"" + settings->controller_ip + "\" is not an IPv4 address";
      return false;
    }
  }
  const std::string caFile = answer->GetAttribute("ca_file");
  if (!caFile.empty()) {
    if (settings->tls_cert_dir.empty()) {
      *error = "intercomd gave no tls_cert_dir for the cloud's authority";
      return false;
    }
    if (!ReadCertificates(caFile, &settings->ca_certificates, error)) return false;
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

std::vector<FreeswitchFile> MakeFreeswitchFiles(const FreeswitchSettings& settings, const std::string& dir) {
  // FreeSWITCH reads every autoload_configs/*.xml.
  std::vector<FreeswitchFile> files = {
      {dir, "xml_curl.conf.xml", XmlCurlConf(settings), 0644},
      {dir, "event_socket.conf.xml", EventSocketConf(settings), 0600},
      {dir, "modules.conf.xml", ModulesConf(), 0644},
  };
  if (!settings.controller_ip.empty()) {
    files.push_back({dir, "intercom_vars.xml", AddressVars(settings.controller_ip), 0644});
  }
  if (!settings.ca_certificates.empty()) {
    files.push_back({settings.tls_cert_dir, kAuthorityFile, settings.ca_certificates, 0644});
  }
  return files;
}

bool WriteFreeswitchFiles(const std::vector<FreeswitchFile>& files, std::string* error) {
  for (const FreeswitchFile& file : files) {
    // Everything happens relative to this descriptor: a directory renamed or
    // replaced meanwhile changes nothing.
    const int dirFd = ::open(file.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (dirFd < 0 || ::fstat(dirFd, &info) != 0) {
      if (dirFd >= 0) ::close(dirFd);
      *error = file.dir + " is not a directory";
      return false;
    }
    const int result = WriteAt(dirFd, file, info);
    ::close(dirFd);
    if (result != 0) {
      *error = "cannot write " + file.Path() + ": " + std::strerror(result);
      return false;
    }
  }
  return true;
}

}  // namespace intercomctl
