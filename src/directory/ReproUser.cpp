/*
 * Builds a SIP device from the text parameters of a command message, then settles its domain,
 * realm, key and password.
 */
#include "directory/ReproUser.h"

namespace qv_videointercom {
namespace {

SipRecord ReadRecord(const qv::ICmdMessage& message) {
  SipRecord record;
  record.key = message.GetParamString("key");
  record.user = message.GetParamString("user");
  record.domain = message.GetParamString("domain");
  record.realm = message.GetParamString("realm");
  record.password = message.GetParamString("password");
  record.name = message.GetParamString("name");
  record.email = message.GetParamString("email");
  record.forwardAddress = message.GetParamString("forwardAddress");
  return record;
}

}  // namespace

ReproUser::ReproUser(const qv::ICmdMessage& message, const std::string& domain, const std::string& realm)
    : SipDevice(ReadRecord(message)) {
  // This device has no source, so the message's user is kept, or replaced by the unidentified
  // placeholder when empty. The key becomes user@domain, and the password hash from the message
  // stays as given.
  UpdateSipInfo(domain, realm);
}

}  // namespace qv_videointercom
