#include "fsconfig/user_keeper.h"

#include "directory/SipIdentity.h"
#include "fsxml/Directory.h"
#include "fsxml/Document.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

constexpr const char* kDialString =
    "{^^:sip_invite_domain=${dialed_domain}:presence_id=${dialed_user}@${dialed_domain}}"
    "${sofia_contact(*/${dialed_user}@${dialed_domain})}";
constexpr const char* kStrictDialString =
    "{^^:sip_invite_domain=${dialed_domain}"
    ":rtp_secure_media=${regex(${sofia_contact(${dialed_user}@${dialed_domain})}|transport=tls)}"
    ":presence_id=${dialed_user}@${dialed_domain}}"
    "${sofia_contact(*/${dialed_user}@${dialed_domain})}";

// Why a device must not be served, or null. FreeSWITCH admits anyone to a
// user without a password hash, and a record without its source holds a
// login nobody manages any more.
const char* RefusalReason(const SipDevice& device, const ExternalDeviceList& externalDevices) {
  if (!device.Driver() && !device.MirrorsExternalDevice()) return "it has neither driver nor external device";
  if (device.MirrorsExternalDevice() && !externalDevices.Find(device.Id()))
    return "its external device is gone";
  if (device.SipSecret().empty()) return "it has no SIP secret";
  if (device.Password().empty()) return "it has no password hash";
  return nullptr;
}

}  // namespace

user_keeper::user_keeper(const DocumentSources& sources) : sources_(sources) {}

std::string user_keeper::grab_all(const std::string& aor) const {
  const std::string& domain = sources_.proxyAddress;
  SharedSipDevice device = sources_.sipDevices.FindByKey(aor);
  if (!device) {
    // The same user at this controller's own address.
    const std::string local = LocalKey(aor, domain);
    if (!local.empty()) device = sources_.sipDevices.FindByKey(local);
  }
  if (!device) {
    LOG4CPLUS_DEBUG(Log(), "No device found while retrieving user info for aor: " << aor);
    return fsxml::NotFoundDocument()->OuterXml();
  }
  if (const char* reason = RefusalReason(*device, sources_.externalDevices)) {
    LOG4CPLUS_WARN(Log(), "user_keeper::grab_all - Refusing user " << device->Key() << " (aor: " << aor
                                                                   << "): " << reason);
    return fsxml::NotFoundDocument()->OuterXml();
  }

  const std::string user = device->SipUser();
  fsxml::Directory directory(domain);
  directory.SetText("dial-string", sources_.strictSecurity ? kStrictDialString : kDialString);
  fsxml::User::Ptr entry = directory.AddUser(user);
  entry->SetParamText("a1-hash", device->Password());
  entry->SetVariableText("accountcode", user);
  entry->SetVariableText("user_context", "default");
  entry->SetVariableText("effective_caller_id_name", user);
  entry->SetVariableText("effective_caller_id_number", user);
  return directory.OuterXml();
}

}  // namespace qv_videointercom
