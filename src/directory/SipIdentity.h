#pragma once
// SIP identity rules shared by the directory records: digest passwords,
// generated mobile secrets, addresses of record and device id ranges.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrin/Api.h"

namespace qv_videointercom {

// Host devices and driverless users lie below this id; external devices are
// numbered from one above it.
inline constexpr qv::ID::Device kExternalIdBase = 101000;
// All ones counts as no id at all.
inline constexpr qv::ID::Device kNoDeviceId = 0xFFFFFFFFu;
// The SIP user that keeps its stored password.
inline constexpr const char* kAdminUser = "admin";

// Lower-case hex MD5 of user ":" domain ":" secret (the HA1 of SIP digest
// authentication); empty if the digest cannot be computed.
std::string ComputeHa1(const std::string& user, const std::string& domain, const std::string& secret);

// 15 characters drawn uniformly from a 65-character alphabet using the OS
// cryptographic random source; empty if that source fails.
std::string GenerateMobilePassword();
inline constexpr const char* kMobilePasswordAlphabet =
    "abcdefghijklmnopqrstuvwxyz0123456789!()ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::size_t kMobilePasswordLength = 15;

// name@mail.domain -> name.mail.domain@proxy; empty for an empty e-mail.
std::string MobileAddressOfRecord(const std::string& email, const std::string& proxyAddress);

// The SIP user a mobile user's e-mail becomes: name@mail.domain ->
// name.mail.domain.
std::string MobileSipUser(const std::string& email);

// True for a non-empty SIP user made only of letters, digits and
// "-_.!~*+&=": characters a SIP URI's user part holds as they are and that
// mean nothing to FreeSWITCH's variable expansion, dial strings and
// directory ("$", "{", "|", ",", quotes, "(", ":", "/", "@" all do). Inline:
// the host checks the names of its world with it too.
inline bool IsPlainSipUser(const std::string& user) {
  static constexpr std::string_view kMarks = "-_.!~*+&=";
  return !user.empty() && std::all_of(user.begin(), user.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
  });
}
// What IsPlainSipUser allows, for messages.
inline constexpr const char* kPlainSipUserText = "letters, digits and -_.!~*+&=";

// user@host -> user@proxy; empty unless |key| holds exactly one "@".
std::string LocalKey(const std::string& key, const std::string& proxyAddress);

// The user name of a device whose driver reports none.
std::string UnidentifiedUser(qv::ID::Device id);

// A number from a message or a document as a device id; 0 (no device) when
// it does not fit.
qv::ID::Device ToDeviceId(std::int64_t value);

}  // namespace qv_videointercom
