#pragma once

#include <string>
#include <vector>

#include "directory/CommserverMode.h"
#include "directory/ResidenceController.h"

namespace qv_videointercom {

// The comm-server state, copied: safe to carry to another thread.
struct CommserverView {
  CommserverMode mode = NotSet;
  std::string address;
  std::vector<ResidenceController> controllers;
};

}  // namespace qv_videointercom
