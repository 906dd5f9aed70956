#include "fsconfig/HttpServerPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "kestrin/System.h"

namespace qv_videointercom {
namespace {

// The controller's addresses change (DHCP, the address change event); a
// peer that is not found makes the list look again, at most this often.
constexpr auto kRefreshInterval = std::chrono::seconds(5);
constexpr auto kReportInterval = std::chrono::minutes(1);
constexpr std::size_t kMaxReportedPeers = 256;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string PeerAddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!address) return {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

PeerAllowList::PeerAllowList(const std::string& setting, qv::Clock& clock)
    : clock_(clock), own_addresses_(Trim(setting).empty()) {
  if (own_addresses_) {
    RefreshOwnAddresses();
    return;
  }
  std::istringstream entries(setting);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    entry = Trim(entry);
    if (entry.empty()) continue;
    Network network{};
    if (Parse(entry, &network)) {
      networks_.push_back(network);
    } else {
      invalid_.push_back(entry);
    }
  }
}

bool PeerAllowList::Parse(const std::string& text, Network* out) {
  const auto slash = text.find('/');
  const std::string address = text.substr(0, slash);
  if (inet_pton(AF_INET, address.c_str(), out->bytes.data()) == 1) {
    out->family = AF_INET;
    out->prefix = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), out->bytes.data()) == 1) {
    out->family = AF_INET6;
    out->prefix = 128;
  } else {
    return false;
  }
  if (slash == std::string::npos) return true;
  const std::string prefix = text.substr(slash + 1);
  if (prefix.empty() || prefix.size() > 3 || !std::all_of(prefix.begin(), prefix.end(), ::isdigit))
    return false;
  const int bits = std::stoi(prefix);
  if (bits > out->prefix) return false;
  out->prefix = bits;
  return true;
}

bool PeerAllowList::Matches(const std::vector<Network>& networks, int family, const std::uint8_t* bytes) {
  for (const Network& network : networks) {
    if (network.family != family) continue;
    const int whole = network.prefix / 8;
    const int rest = network.prefix % 8;
    if (std::memcmp(network.bytes.data(), bytes, whole) != 0) continue;
    if (rest != 0) {
      const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
      if ((network.bytes[whole] & mask) != (bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

bool PeerAllowList::Allows(const sockaddr* address) {
  if (!address) return false;
  int family = address->sa_family;
  const std::uint8_t* bytes = nullptr;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  } else if (family == AF_INET6) {
    const auto* in6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    bytes = reinterpret_cast<const std::uint8_t*>(in6);
    if (IN6_IS_ADDR_V4MAPPED(in6)) {  // an IPv4 peer on a dual-stack socket
      family = AF_INET;
      bytes += 12;
    }
  } else {
    return false;
  }
  // The controller's own addresses move: a stale list would keep admitting
  // whoever takes over an address the controller gave up.
  if (own_addresses_ && clock_.Now() - refreshed_ >= kRefreshInterval) RefreshOwnAddresses();
  return Matches(networks_, family, bytes);
}

void PeerAllowList::RefreshOwnAddresses() {
  refreshed_ = clock_.Now();
  std::vector<std::string> addresses = qv::NetworkInterfaces::AllAddresses();
  addresses.push_back(qv::NetworkInterfaces::ipv4());
  addresses.push_back("127.0.0.0/8");
  addresses.push_back("::1");
  networks_.clear();
  for (const std::string& address : addresses) {
    Network network{};
    if (Parse(address, &network)) networks_.push_back(network);
  }
}

bool PeerAllowList::ShouldReport(const std::string& peer) {
  const auto now = clock_.Now();
  auto found = reported_.find(peer);
  if (found != reported_.end() && now - found->second < kReportInterval) return false;
  if (found == reported_.end() && reported_.size() >= kMaxReportedPeers) reported_.clear();
  reported_[peer] = now;
  return true;
}

}  // namespace qv_videointercom
