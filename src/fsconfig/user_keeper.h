#pragma once
// One directory user for FreeSWITCH: the SIP device of the requested
// user@domain with its digest hash, its dial string and its caller identity.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// What user_keeper reads of every device, copied on the work queue so that
// the configuration server's own thread can answer directory lookups
// without a round through the queue. Packed: one text and a sorted index.
class UserCopy {
 public:
  // On the work queue; the copy is of the state at DirectoryChanges::Count().
  explicit UserCopy(const DocumentSources& sources);
  UserCopy(const UserCopy&) = delete;
  UserCopy& operator=(const UserCopy&) = delete;

  // Whether the directory has changed since the copy was made: a new copy
  // may differ.
  bool changed_since() const;
  // Whether it has, or the copy could not be made: it may answer otherwise
  // than user_keeper would now.
  bool out_of_date() const;
  // On any thread: what user_keeper::grab_all answered when the copy was made.
  std::string grab_all(const std::string& aor) const;
  std::size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    std::uint32_t offset;  // of the key in text_; the user (unless in the key) and the hash follow
    std::uint16_t key;
    std::uint16_t user;
    std::uint8_t password;
    std::uint8_t refusal;  // 0: served
    bool user_in_key;      // the key is the user "@" a domain
    bool packed_hash;      // the hash's 32 hex digits kept as 16 bytes
  };
  std::string_view key_of_(const Slot& slot) const;
  const Slot* find_(std::string_view key) const;

  std::uint64_t changes_;
  bool usable_ = true;  // false: a field too long for a slot
  std::string domain_;
  bool strict_;
  std::string text_;
  std::vector<Slot> slots_;  // by key; of one key, the first device's first
};

}  // namespace qv_videointercom
