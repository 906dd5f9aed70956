#pragma once
// The outbound gateways of one SIP profile, asked for when FreeSWITCH starts
// that profile: the cloud trunk on "external", one gateway per residence on
// a comm server's "commserver" profile, nothing on any other.

#include <string>
#include <vector>

#include "directory/CommserverMode.h"
#include "directory/ResidenceController.h"
#include "fsconfig/DocumentSources.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class gateway_keeper {
 public:
  explicit gateway_keeper(const DocumentSources& sources);

  // The root of the directory document holding |profile|'s gateways, or of
  // the not-found document. The profile name is compared exactly.
  qv::XmlNode::Ptr grab_all(const std::string& profile) const;

 private:
  qv::XmlNode::Ptr residence_gateways_() const;

  std::string proxy_address_;
  bool strict_security_;
  CommserverMode mode_;
  std::vector<ResidenceController> controllers_;
  TrunkGatewaySource trunk_;
};

}  // namespace qv_videointercom
