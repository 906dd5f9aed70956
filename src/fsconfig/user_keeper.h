#pragma once
// One directory user for FreeSWITCH: the SIP device of the requested
// user@domain with its digest hash, its dial string and its caller identity.

#include <string>

#include "fsconfig/DocumentSources.h"

namespace qv_videointercom {

class user_keeper {
 public:
  explicit user_keeper(const DocumentSources& sources);

  // |aor| is the requested user "@" domain. The outer XML of the directory
  // document, or of the not-found document, without the XML declaration.
  std::string grab_all(const std::string& aor) const;

 private:
  DocumentSources sources_;
};

}  // namespace qv_videointercom
