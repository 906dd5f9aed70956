// Which peers the configuration server's allow list admits, address by
// address, without a server or sockets.
#include "fsconfig/HttpServerPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrin/Clock.h"

namespace qv_videointercom {
namespace {

bool Allows(PeerAllowList& list, const std::string& peer) {
  sockaddr_in v4{};
  if (inet_pton(AF_INET, peer.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return list.Allows(reinterpret_cast<const sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  EXPECT_EQ(inet_pton(AF_INET6, peer.c_str(), &v6.sin6_addr), 1) << peer;
  v6.sin6_family = AF_INET6;
  return list.Allows(reinterpret_cast<const sockaddr*>(&v6));
}

TEST(PeerAllowList, AdmitsExactlyThePeersInsideItsNetworks) {
  struct Case {
    const char* setting;
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // host bits in the entry do not matter
      {"10.0.0.0/008", "10.1.1.1", true},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {" 127.0.0.2 , 10.0.0.0/8", "127.0.0.2", true},
      {" 127.0.0.2 , 10.0.0.0/8", "127.0.0.3", false},
      {"10.0.0.0/8", "::ffff:10.1.1.1", true},  // an IPv4 peer on a dual-stack socket
      {"::ffff:10.0.0.0/104", "::ffff:10.1.1.1", false},
      {"10.0.0.0/8", "2001:db8::1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"::/0", "fe80::1", true},
  };
  qv::Clock clock;
  for (const auto& c : cases) {
    PeerAllowList list(c.setting, clock);
    EXPECT_TRUE(list.Invalid().empty()) << c.setting;
    EXPECT_EQ(Allows(list, c.peer), c.allowed) << c.setting << " / " << c.peer;
  }
}

TEST(PeerAllowList, EntriesThatAreNeitherAddressNorNetworkAreSetAside) {
  qv::Clock clock;
  for (const char* entry : {"not-an-address", "127.0.0.3/40", "::1/129", "10.0.0.0/", "10.0.0.0/0008",
                            "10.0.0.0/x", "1.2.3.4/8/8", "fe80::1%1", "010.0.0.1"}) {
    PeerAllowList list(std::string(entry) + ", 10.0.0.0/8", clock);
    EXPECT_EQ(list.Invalid(), std::vector<std::string>{entry});
    EXPECT_TRUE(Allows(list, "10.0.0.1")) << entry;
  }
}

}  // namespace
}  // namespace qv_videointercom
