#pragma once
// acl.conf: the network lists "lan", "domains", "external" (the cloud
// trunk's SIP servers, or the address of the override file) and, for a comm
// server or its client, "commserver".

#include <functional>
#include <string>
#include <vector>

#include "fsconfig/DocumentSources.h"

namespace qv_videointercom {

class acl_keeper {
 public:
  // The addresses of a host name in text form; empty when it does not resolve.
  using Resolver = std::function<std::vector<std::string>(const std::string& name)>;

  // |sources| are copies, so that grab_all may run on any thread.
  explicit acl_keeper(AclSources sources, Resolver resolver = ResolveHost);

  // The outer XML of the document, without the XML declaration. May block
  // on name resolution.
  std::string grab_all() const;

  // The system resolver: every IPv4 and IPv6 address of |name|.
  static std::vector<std::string> ResolveHost(const std::string& name);

 private:
  std::string override_address_() const;

  AclSources sources_;
  Resolver resolver_;
};

}  // namespace qv_videointercom
