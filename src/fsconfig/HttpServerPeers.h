#pragma once
// Which peers may talk to the configuration server. It hands out password
// hashes and can move the SIP proxy address, so only the peers of the
// "http_allow" setting get in; by default loopback and this controller's own
// addresses.

#include <sys/socket.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include "kestrin/Clock.h"

namespace qv_videointercom {

// The text form of an IPv4 or IPv6 socket address; empty for other families.
std::string PeerAddressText(const sockaddr* address);

class PeerAllowList {
 public:
  // |setting|: addresses or CIDRs separated by commas (blanks allowed);
  // empty: loopback and this controller's own addresses.
  PeerAllowList(const std::string& setting, qv::Clock& clock);

  bool Allows(const sockaddr* address);
  // Entries of the setting that are neither an address nor a CIDR.
  const std::vector<std::string>& Invalid() const { return invalid_; }

 private:
  // False, adding nothing, when |text| is neither an address nor a CIDR.
  bool Add(const std::string& text);
  void RefreshOwnAddresses();

  qv::Clock& clock_;
  bool own_addresses_;  // the default: follow the controller's addresses
  std::vector<boost::asio::ip::network_v4> networks_v4_;
  std::vector<boost::asio::ip::network_v6> networks_v6_;
  std::vector<std::string> invalid_;
  qv::Clock::TimePoint refreshed_{};
};

// What the server logs about its peers, so that a noisy peer cannot flood
// the log: each kind of complaint about a peer the first time, then at most
// once a minute, with the count of those held back meanwhile.
class PeerComplaints {
 public:
  explicit PeerComplaints(qv::Clock& clock) : clock_(clock) {}

  // True when the complaint |kind| about |peer| may be logged now; |heldBack|
  // then gets how many were held back since the last one logged.
  bool Allow(const std::string& kind, const std::string& peer, std::size_t* heldBack);

 private:
  struct Seen {
    qv::Clock::TimePoint last;
    std::size_t held_back = 0;
  };
  qv::Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Seen> seen_;  // by kind and peer
};

// " (N more like it held back)" when N is not 0.
std::string HeldBackText(std::size_t heldBack);

}  // namespace qv_videointercom
