/*
 * Builds the acl.conf document for FreeSWITCH from a copy of the settings it needs. grab_all fills
 * the "external" list with the first line of the override file, when that line is an IPv4 address.
 * Otherwise it uses the trunk's SIP host, taken as is when it is an address, or resolved through
 * the resolver hook under the name "acl-" plus the host. It also adds a "lan" list and a "domains"
 * list, and in CommServer server or client mode a "commserver" list. Every address is entered as a
 * single-host CIDR, and a name that is not an address is logged and left out.
 */
#include "fsconfig/acl_keeper.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <set>

#include "fsxml/Acl.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"

namespace qv_videointercom {
namespace {

enum class AddressKind { kNone, kIpv4, kIpv6 };

AddressKind KindOf(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return AddressKind::kIpv4;
  if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) return AddressKind::kIpv6;
  return AddressKind::kNone;
}

// One host: "/32" for IPv4, "/128" for IPv6 (after an IPv6 address "/32"
// would admit its whole /32 network). A name is no address: it admits nothing.
void AllowHost(fsxml::AclList& list, const std::string& address) {
  switch (KindOf(address)) {
    case AddressKind::kIpv4:
      list.SetEntry(address + "/32", true);
      return;
    case AddressKind::kIpv6:
      list.SetEntry(address + "/128", true);
      return;
    case AddressKind::kNone:
      break;
  }
  LOG4CPLUS_WARN(
      Log(), "acl_keeper::grab_all - Not an IP address, left out of list " << list.Name() << ": " << address);
}

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return address == "localhost";
}

std::string FirstLine(const std::string& text) {
  const std::size_t start = text.find_first_not_of("\r\n");
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

}  // namespace

acl_keeper::acl_keeper(AclSources sources, Resolver resolver)
    : sources_(std::move(sources)), resolver_(std::move(resolver)) {}

std::vector<std::string> acl_keeper::ResolveHost(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // SOCK_STREAM keeps getaddrinfo from repeating each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  // A failed lookup is logged at debug level and gives an empty list.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
    LOG4CPLUS_DEBUG(Log(), "acl_keeper::ResolveHost - " << name << " does not resolve");
    return addresses;
  }
  // Frees the result list on every path after a successful lookup.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = nullptr;
    if (entry->ai_family == AF_INET) {
      address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    }
    if (address && inet_ntop(entry->ai_family, address, text, sizeof(text))) addresses.emplace_back(text);
  }
  return addresses;
}

// The first line of the override file when it is an IPv4 address; a
// missing, unreadable or empty file is no override.
std::string acl_keeper::override_address_() const {
  const std::string& path = sources_.overrideGatewayFile;
  std::string content;
  // An empty path, a missing file, or a Load result of zero or less all mean no override.
  if (path.empty() || !qv::FileX::Exists(path) || qv::FileX::Load(path, content) <= 0) return std::string();
  std::string line = FirstLine(content);
  if (line.empty()) return std::string();
  // An IPv6 first line is refused too: only IPv4 overrides count.
  if (KindOf(line) != AddressKind::kIpv4) {
    LOG4CPLUS_ERROR(Log(), "File contains an invalid IP address: " << path);
    return std::string();
  }
  return line;
}

std::string acl_keeper::grab_all() const {
  // The set removes duplicates from the resolver's answer and puts the external entries in sorted
  // order.
  std::set<std::string> trusted;
  const std::string override = override_address_();
  // An override replaces the trunk host entirely; the two are never trusted together.
  if (!override.empty()) {
    trusted.insert(override);
  } else if (const std::string& host = sources_.trunkSipHost; !host.empty()) {
    if (KindOf(host) != AddressKind::kNone) {
      trusted.insert(host);
    } else if (resolver_) {
      for (auto& address : resolver_("acl-" + host)) trusted.insert(std::move(address));
    }
  }

  fsxml::Acl acl;
  acl.AddList(fsxml::AclList("lan", true));
  fsxml::AclList domains("domains", false);
  domains.SetDomain(true);
  acl.AddList(std::move(domains));
  fsxml::AclList external("external", false);
  for (const auto& address : trusted) AllowHost(external, address);
  acl.AddList(std::move(external));

  const CommserverView& commserver = sources_.commserver;
  // In any other mode, no "commserver" list is added.
  if (commserver.mode == Server) {
    LOG4CPLUS_DEBUG(Log(), "CommServer is in server mode");
    fsxml::AclList list("commserver", false);
    for (const auto& controller : commserver.controllers) AllowHost(list, controller.GetAddress());
    acl.AddList(std::move(list));
  } else if (commserver.mode == Client) {
    LOG4CPLUS_DEBUG(Log(), "CommServer is in client mode with address: " << commserver.address);
    fsxml::AclList list("commserver", false);
    // An empty or loopback client address still adds the "commserver" list, but with no entries.
    if (!commserver.address.empty() && !IsLoopback(commserver.address)) AllowHost(list, commserver.address);
    acl.AddList(std::move(list));
  }
  return acl.OuterXml();
}

}  // namespace qv_videointercom
