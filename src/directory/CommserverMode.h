#pragma once
// The role of this controller in a multi-residence installation.

#include <string>

namespace qv_videointercom {

enum CommserverMode : int { NotSet = 0, Disabled = 1, Client = 2, Server = 3 };

// "Not Set", "Disabled", "Client", "Server"; any other value "Not Set".
const char* CommserverModeText(int mode);

}  // namespace qv_videointercom
