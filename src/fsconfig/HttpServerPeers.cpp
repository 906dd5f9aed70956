/*
 * Decides which peers may reach the configuration server and keeps the log about them short.
 * PeerAllowList either parses the comma-separated setting once into IPv4 and IPv6 networks,
 * keeping the entries it cannot parse, or, when the setting is blank, builds its networks from the
 * controller's addresses plus loopback. In that second case, Allows rebuilds them whenever five
 * seconds have passed since the last build. PeerComplaints keys each complaint by kind and peer,
 * and counts the ones it holds back between those it lets through.
 */
#include "fsconfig/HttpServerPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

#include "kestrin/System.h"

namespace qv_videointercom {
namespace {

// The controller's addresses change (DHCP, the address change event); a
// peer that is not found makes the list look again, at most this often.
constexpr auto kRefreshInterval = std::chrono::seconds(5);
constexpr auto kReportInterval = std::chrono::minutes(1);
// Bound on remembered kind-and-peer keys. A new key arriving at the bound clears them all, so the
// next complaint about any peer is logged at once.
constexpr std::size_t kMaxReportedPeers = 256;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// The buffer starts zeroed, so an address of another family comes back as an empty string.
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
  // Splits on commas only. Blank pieces, as in "a,,b", are skipped, and each piece Add rejects is
  // kept for Invalid().
  while (std::getline(entries, entry, ',')) {
    entry = Trim(entry);
    if (entry.empty()) continue;
    if (!Add(entry)) invalid_.push_back(entry);
  }
}

bool PeerAllowList::Add(const std::string& text) {
  // Scope ids and prefixes of more than three digits were never accepted.
  if (text.find('%') != std::string::npos) return false;
  const auto slash = text.find('/');
  if (slash != std::string::npos && text.size() - slash - 1 > 3) return false;
  boost::system::error_code error;
  const auto v4 = boost::asio::ip::make_network_v4(slash == std::string::npos ? text + "/32" : text, error);
  if (!error) {
    networks_v4_.push_back(v4);
    return true;
  }
  error.clear();
  const auto v6 = boost::asio::ip::make_network_v6(slash == std::string::npos ? text + "/128" : text, error);
  if (error) return false;
  networks_v6_.push_back(v6);
  return true;
}

bool PeerAllowList::Allows(const sockaddr* address) {
  namespace ip = boost::asio::ip;
  if (!address) return false;
  // The controller's own addresses move: a stale list would keep admitting
  // whoever takes over an address the controller gave up.
  const auto refresh = [this] {
    if (own_addresses_ && clock_.Now() - refreshed_ >= kRefreshInterval) RefreshOwnAddresses();
  };
  const auto matchesV4 = [this](const ip::address_v4& peer) {
    return std::any_of(networks_v4_.begin(), networks_v4_.end(), [&](const ip::network_v4& network) {
      return ip::network_v4(peer, network.prefix_length()).canonical() == network.canonical();
    });
  };
  if (address->sa_family == AF_INET) {
    const ip::address_v4 peer(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    refresh();
    return matchesV4(peer);
  }
  // Other families are refused without a refresh.
  if (address->sa_family != AF_INET6) return false;
  ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, bytes.size());
  const ip::address_v6 peer(bytes);
  refresh();
  if (peer.is_v4_mapped()) return matchesV4(ip::make_address_v4(ip::v4_mapped, peer));  // dual-stack socket
  return std::any_of(networks_v6_.begin(), networks_v6_.end(), [&](const ip::network_v6& network) {
    return ip::network_v6(peer, network.prefix_length()).canonical() == network.canonical();
  });
}

void PeerAllowList::RefreshOwnAddresses() {
  // Stamped before the lookups, so the next rebuild waits the full interval even when this one
  // finds nothing.
  refreshed_ = clock_.Now();
  std::vector<std::string> addresses = qv::NetworkInterfaces::AllAddresses();
  addresses.push_back(qv::NetworkInterfaces::ipv4());
  addresses.push_back("127.0.0.0/8");
  addresses.push_back("::1");
  // Both lists are rebuilt from scratch, so an address the controller gave up stops matching.
  // Entries that Add rejects here are dropped silently, not kept in invalid_.
  networks_v4_.clear();
  networks_v6_.clear();
  for (const std::string& address : addresses) Add(address);
}

bool PeerComplaints::Allow(const std::string& kind, const std::string& peer, std::size_t* heldBack) {
  const std::string key = kind + " " + peer;
  const auto now = clock_.Now();
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = seen_.find(key);
  // Complaints about one key at 0 s, 10 s, 30 s and 70 s: the first is allowed with 0 held back,
  // the next two are held back, and the one at 70 s is allowed with 2. |heldBack| is written only
  // when true is returned.
  if (found != seen_.end() && now - found->second.last < kReportInterval) {
    ++found->second.held_back;
    return false;
  }
  if (found == seen_.end()) {
    if (seen_.size() >= kMaxReportedPeers) seen_.clear();
    found = seen_.emplace(key, Seen{}).first;
  }
  found->second.last = now;
  *heldBack = std::exchange(found->second.held_back, 0);
  return true;
}

std::string HeldBackText(std::size_t heldBack) {
  // 3 gives " (3 more like it held back)", ready to append to a log line.
  return heldBack == 0 ? std::string() : " (" + std::to_string(heldBack) + " more like it held back)";
}

}  // namespace qv_videointercom
