/*
 * Turns a mode number into its text; 0 and any number outside 1 to 3 take the default.
 */
#include "directory/CommserverMode.h"

namespace qv_videointercom {

const char* CommserverModeText(int mode) {
  switch (mode) {
    case 1:
      return "Disabled";
    case 2:
      return "Client";
    case 3:
      return "Server";
    default:
      return "Not Set";
  }
}

}  // namespace qv_videointercom
