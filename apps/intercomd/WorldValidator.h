#pragma once
// "intercomd --check": looks at a world file and the settings it leads to
// without starting anything, and lists every problem it finds, each naming
// the element or setting at fault.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ServiceCheck.h"

namespace intercomd {

class WorldValidator {
 public:
  // One line per problem; empty when the world can run. |overrides| are the
  // settings given as flags. With |service|, the directories the agent
  // writes must also be inside what its unit may write.
  std::vector<std::string> Check(const std::string& worldText,
                                 const std::vector<std::pair<std::string, std::string>>& overrides,
                                 const ServiceView& service = {}) const;
};

struct Options;

// The whole of "--check": the world of |options| (or the embedded one)
// checked, "FILE: ok" on |out| or one "FILE: problem" line per problem on
// |err|. Returns the exit status: 0, or 2 when there is a problem. With a
// user (--user, or the unit's User=) it checks in a child with that user's
// credentials; with a unit (--unit, or for root the packaged unit) also
// against the unit's sandbox.
int CheckWorld(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace intercomd
