/*
 * Answers FreeSWITCH directory lookups for one address of record. It uses either a live lookup in
 * the SIP device list (user_keeper) or a compact sorted copy of every device's key, user and
 * password hash (UserCopy). Both build the same Served views through a find callable handed to
 * Lookup. Answer turns the result into not-found, a logged refusal, or a one-user directory.
 * UserCopy records the directory change count when built, and out_of_date reports when it must be
 * rebuilt.
 */
#include "fsconfig/user_keeper.h"

#include <algorithm>
#include <optional>

#include "directory/DirectoryChanges.h"
#include "directory/SipIdentity.h"
#include "fsxml/Directory.h"
#include "fsxml/Document.h"
#include "kestrin/Log.h"
#include "kestrin/Text.h"

namespace qv_videointercom {
namespace {

// The strict dial string also sets rtp_secure_media from whether the registered contact matches
// transport=tls.
constexpr const char* kDialString =
    "{^^:sip_invite_domain=${dialed_domain}:presence_id=${dialed_user}@${dialed_domain}}"
    "${sofia_contact(*/${dialed_user}@${dialed_domain})}";
constexpr const char* kStrictDialString =
    "{^^:sip_invite_domain=${dialed_domain}"
    ":rtp_secure_media=${regex(${sofia_contact(${dialed_user}@${dialed_domain})}|transport=tls)}"
    ":presence_id=${dialed_user}@${dialed_domain}}"
    "${sofia_contact(*/${dialed_user}@${dialed_domain})}";

// Why a device must not be served; the first is none. FreeSWITCH admits
// anyone to a user without a password hash, and a record without its
// source holds a login nobody manages any more.
constexpr const char* kRefusals[] = {
    nullptr,
    "it has neither driver nor external device",
    "its external device is gone",
    "it has no SIP secret",
    "it has no password hash",
};

// The checks run in this order and the first failing one is returned as an index into kRefusals.
// For example, a device with a driver, an empty SIP secret and an empty password gives 3.
std::uint32_t Refusal(const SipDevice& device, const ExternalDeviceList& externalDevices) {
  if (!device.Driver() && !device.MirrorsExternalDevice()) return 1;
  if (device.MirrorsExternalDevice() && !externalDevices.Find(device.Id())) return 2;
  if (device.SipSecret().empty()) return 3;
  if (device.Password().empty()) return 4;
  return 0;
}

// A password hash as FreeSWITCH wants it: 32 lower-case hex digits, kept
// in the copy as the 16 bytes they stand for.
bool IsPackable(const std::string& hash) {
  // Upper-case or other hex is not packed and is stored as text, so it is answered exactly as
  // stored.
  if (hash.size() != 32) return false;
  for (const char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

int HexDigit(char c) {
  // This is valid only for the characters IsPackable accepts.
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

void AppendPacked(std::string& text, const std::string& hash) {
  for (std::size_t i = 0; i < hash.size(); i += 2)
    text += static_cast<char>(HexDigit(hash[i]) * 16 + HexDigit(hash[i + 1]));
}

// What an answer is made of.
struct Served {
  // These fields are views only; whatever they point into must outlive the call to Answer.
  std::string_view key;
  std::string_view user;
  std::string_view password;
  std::uint32_t refusal = 0;
};

// The device of |aor|, or else of the same user at the proxy's address.
template <typename Find>
std::optional<Served> Lookup(const std::string& aor, const std::string& domain, Find find) {
  std::optional<Served> served = find(aor);
  if (served) return served;
  const std::string local = LocalKey(aor, domain);
  // An empty LocalKey result skips the second lookup and leaves nullopt.
  if (!local.empty()) served = find(local);
  return served;
}

std::string Answer(const std::string& aor, const std::optional<Served>& served, const std::string& domain,
                   bool strict) {
  if (!served) {
    LOG4CPLUS_DEBUG(Log(), "No device found while retrieving user info for aor: " << aor);
    return fsxml::NotFoundText();
  }
  // kRefusals[0] is null and is never read here, since refusal 0 means the device is served.
  if (served->refusal != 0) {
    LOG4CPLUS_WARN(Log(), "user_keeper::grab_all - Refusing user " << served->key << " (aor: " << aor
                                                                   << "): " << kRefusals[served->refusal]);
    return fsxml::NotFoundText();
  }
  const std::string user(served->user);
  fsxml::Directory directory(domain);
  // The user entry carries the stored hash as a1-hash, and the user name serves as account code
  // and both caller id fields.
  directory.SetText("dial-string", strict ? kStrictDialString : kDialString);
  fsxml::User::Ptr entry = directory.AddUser(user);
  entry->SetParamText("a1-hash", std::string(served->password));
  entry->SetVariableText("accountcode", user);
  entry->SetVariableText("user_context", "default");
  entry->SetVariableText("effective_caller_id_name", user);
  entry->SetVariableText("effective_caller_id_number", user);
  return directory.OuterXml();
}

}  // namespace

user_keeper::user_keeper(const DocumentSources& sources) : sources_(sources) {}

std::string user_keeper::grab_all(const std::string& aor) const {
  // What the views of an answer point into.
  SharedSipDevice device;
  std::string user;
  // The lambda keeps the device and its SIP user in the outer variables so the views in Served
  // stay valid until Answer returns.
  const auto find = [&](const std::string& key) -> std::optional<Served> {
    device = sources_.sipDevices.FindByKey(key);
    if (!device) return std::nullopt;
    user = device->SipUser();
    return Served{device->Key(), user, device->Password(), Refusal(*device, sources_.externalDevices)};
  };
  const std::string& domain = sources_.proxyAddress;
  return Answer(aor, Lookup(aor, domain, find), domain, sources_.strictSecurity);
}

// changes_ is taken before the devices are read; any later change to the count makes out_of_date
// true.
UserCopy::UserCopy(const DocumentSources& sources)
    : changes_(DirectoryChanges::Count()), domain_(sources.proxyAddress), strict_(sources.strictSecurity) {
  // Sized first: a home of 1,000 endpoints is some 60 KB, kept as long as
  // the directory does not change.
  const std::vector<SharedSipDevice>& devices = sources.sipDevices.Devices();
  const auto userInKey = [](const std::string& key, const std::string& user) {
    // Example: key "101@proxy" with user "101" stores the user as the key's first three bytes, at
    // no extra cost.
    return key.size() > user.size() && key.compare(0, user.size(), user) == 0 && key[user.size()] == '@';
  };
  std::size_t size = 0;
  for (const SharedSipDevice& device : devices) {
    const std::string user = device->SipUser();
    const std::string& key = device->Key();
    // These limits mirror the Slot field widths: 16-bit key and user lengths and an 8-bit hash
    // length, and the total size check below keeps offsets within 32 bits.
    if (key.size() > UINT16_MAX || user.size() > UINT16_MAX || device->Password().size() > UINT8_MAX) {
      usable_ = false;  // nothing like it is ever served: lookups go to the queue
      return;
    }
    const std::string& hash = device->Password();
    // A packable hash costs 16 bytes instead of 32.
    size += key.size() + (userInKey(key, user) ? 0 : user.size()) + (IsPackable(hash) ? 16 : hash.size());
  }
  if (size > UINT32_MAX) {
    usable_ = false;
    return;
  }
  text_.reserve(size);
  slots_.reserve(devices.size());
  for (const SharedSipDevice& device : devices) {
    const std::string user = device->SipUser();
    const std::string& key = device->Key();
    const std::string& hash = device->Password();
    const bool inKey = userInKey(key, user);
    const bool packed = IsPackable(hash);
    slots_.push_back(
        Slot{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint16_t>(key.size()),
             static_cast<std::uint16_t>(user.size()), static_cast<std::uint8_t>(packed ? 16 : hash.size()),
             static_cast<std::uint8_t>(Refusal(*device, sources.externalDevices)), inKey, packed});
    text_ += key;
    if (!inKey) text_ += user;
    if (packed) {
      AppendPacked(text_, hash);
    } else {
      text_ += hash;
    }
  }
  // Sorted by key for find_'s binary search; stable_sort keeps equal keys in device order, so the
  // first device with a key is found.
  std::stable_sort(slots_.begin(), slots_.end(),
                   [this](const Slot& a, const Slot& b) { return key_of_(a) < key_of_(b); });
}

bool UserCopy::changed_since() const {
  return DirectoryChanges::Count() != changes_;
}

bool UserCopy::out_of_date() const {
  return !usable_ || changed_since();
}

std::string_view UserCopy::key_of_(const Slot& slot) const {
  return std::string_view(text_).substr(slot.offset, slot.key);
}

const UserCopy::Slot* UserCopy::find_(std::string_view key) const {
  const auto it =
      std::lower_bound(slots_.begin(), slots_.end(), key,
                       [this](const Slot& slot, std::string_view k) { return key_of_(slot) < k; });
  // Null on an empty copy, or when the first key not less than the search key differs from it.
  return it != slots_.end() && key_of_(*it) == key ? &*it : nullptr;
}

std::string UserCopy::grab_all(const std::string& aor) const {
  std::string hash;  // what the answer's view of a packed hash points into
  const auto find = [this, &hash](const std::string& key) -> std::optional<Served> {
    const Slot* slot = find_(key);
    if (!slot) return std::nullopt;
    // A slot's bytes are the key, then the user unless it prefixes the key, then the hash.
    const std::string_view text = std::string_view(text_).substr(slot->offset);
    const std::size_t userBytes = slot->user_in_key ? 0 : slot->user;
    std::string_view password = text.substr(slot->key + userBytes, slot->password);
    if (slot->packed_hash) {
      // A packed hash is expanded back to hex text, and |hash| owns it until Answer returns.
      hash = qv::crypto::toHex(password.data(), password.size());
      password = hash;
    }
    return Served{text.substr(0, slot->key),
                  slot->user_in_key ? text.substr(0, slot->user) : text.substr(slot->key, slot->user),
                  password, slot->refusal};
  };
  return Answer(aor, Lookup(aor, domain_, find), domain_, strict_);
}

}  // namespace qv_videointercom
