#pragma once
// sofia.conf: FreeSWITCH's SIP module settings and its profiles "internal",
// "external" and, unless the comm server is disabled, "commserver".

#include <string>

#include "directory/CommserverMode.h"
#include "fsconfig/DocumentSources.h"

namespace qv_videointercom {

class profile_keeper {
 public:
  explicit profile_keeper(const DocumentSources& sources);

  // The outer XML of the document, without the XML declaration.
  std::string grab_all() const;

 private:
  bool strict_security_;
  CommserverMode mode_;
  std::string commserver_address_;
  DocumentSettings settings_;
};

}  // namespace qv_videointercom
