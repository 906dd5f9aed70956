#pragma once
// A count of the changes to what the directory serves FreeSWITCH: the SIP
// devices (keys, users, password hashes), the external devices they mirror,
// the SIP domain and the strict-security switch. A copy made for another
// thread records the count it was made at and is out of date once the count
// has moved. Changes happen on the agent's work queue; the count is read
// anywhere.

#include <cstdint>

namespace qv_videointercom {

class DirectoryChanges {
 public:
  DirectoryChanges() = delete;

  // Called by whatever changes one of the above.
  static void Note() noexcept;
  static std::uint64_t Count() noexcept;
};

}  // namespace qv_videointercom
