#pragma once
// One leg of a dialplan bridge and the texts its options render to.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace fsxml {

// Early-media modes of a leg or of a whole dialplan.
constexpr std::int32_t kEarlyMediaVideo = 0;
constexpr std::int32_t kEarlyMediaAudio = 1;
constexpr std::int32_t kEarlyMediaNone = 2;
constexpr std::int32_t kEarlyMediaNotSet = 3;

// "sendvideo", "sendaudio" or "none" for the modes 0 to 2; null for any other
// mode, which renders nothing.
const char* EarlyMediaText(std::int32_t mode);

// Asks for SRTP on the outbound legs only, never on the calling leg.
extern const char kSecureMediaVariable[];

// Appends the decimal form of |value|.
void AppendDecimal(std::string& out, std::int32_t value);

class BridgeTarget {
 public:
  // Dial strings of the kinds of leg the dialplan uses.
  static BridgeTarget ForRegisteredContact(const std::string& aor);
  static BridgeTarget ForGateway(const std::string& gateway, const std::string& user);
  static BridgeTarget ForCommServer(const std::string& user, const std::string& host);
  static BridgeTarget ForProfile(const std::string& profile, const std::string& uri);
  static BridgeTarget ForDirectoryUser(const std::string& user);

  BridgeTarget() = default;
  explicit BridgeTarget(std::string dialString) : dial_string_(std::move(dialString)) {}
  BridgeTarget(const BridgeTarget&) = default;
  BridgeTarget(BridgeTarget&&) = default;
  BridgeTarget& operator=(const BridgeTarget&) = default;
  BridgeTarget& operator=(BridgeTarget&&) = default;
  virtual ~BridgeTarget() = default;

  // The setters of the options carried in the leg's "[...]" block turn the
  // block on; dial string, early media, push-only and timeout do not.
  bool SecureMedia() const { return secure_media_; }
  void SetSecureMedia(bool secure);
  bool Tls() const { return tls_; }
  void SetTls(bool tls);
  const std::string& DisplayName() const { return display_name_; }
  void SetDisplayName(std::string name);
  const std::string& FullTo() const { return full_to_; }
  void SetFullTo(std::string fullTo);
  const std::string& FullFrom() const { return full_from_; }
  void SetFullFrom(std::string fullFrom);
  const std::string& Group() const { return group_; }
  void SetGroup(std::string group);
  bool LegVariables() const { return leg_variables_; }

  const std::string& DialString() const { return dial_string_; }
  void SetDialString(std::string dialString) { dial_string_ = std::move(dialString); }
  std::int32_t EarlyMediaMode() const { return early_media_mode_; }
  void SetEarlyMediaMode(std::int32_t mode) { early_media_mode_ = mode; }
  bool PushOnly() const { return push_only_; }
  void SetPushOnly(bool pushOnly) { push_only_ = pushOnly; }
  // Seconds; 0 means none.
  std::int32_t LegTimeout() const { return leg_timeout_; }
  void SetLegTimeout(std::int32_t seconds) { leg_timeout_ = seconds; }

  // The leg as it appears in bridge data: the optional block, the dial
  // string, then ";transport=tls" when TLS is set.
  std::string Text() const;
  void AppendText(std::string& out) const;
  // Upper bound of the size of Text(), for reserving.
  std::size_t TextSizeBound() const;

 private:
  bool secure_media_ = false;
  bool tls_ = false;
  std::string dial_string_;
  std::string display_name_;
  std::string full_to_;
  std::string full_from_;
  std::string group_;
  bool leg_variables_ = false;
  std::int32_t early_media_mode_ = kEarlyMediaNotSet;
  bool push_only_ = false;
  std::int32_t leg_timeout_ = 0;
};

}  // namespace fsxml
