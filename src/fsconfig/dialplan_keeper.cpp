/*
 * Builds the FreeSWITCH dialplan document for one call from the To, From and User-Agent fields of
 * the request and from the directory data in DocumentSources. The constructor copies those fields.
 * grab_all sets the plan-wide variables, classifies the caller with identify_caller_, then offers
 * the plan to call_residence_, call_external_, call_device_ and call_group_ in that order. The
 * first route that returns true has appended its bridge legs and fixed early media, broadcast and
 * call type. When no route matches, the not-found document is returned instead.
 */
#include "fsconfig/dialplan_keeper.h"

#include <strings.h>
#include <algorithm>
#include <memory>

#include "esl/UrlCodec.h"
#include "fsconfig/DialplanText.h"
#include "fsconfig/FormReader.h"
#include "fsxml/Document.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

constexpr const char* kWhere = "dialplan_keeper::grab_all";
// The cloud intercom trunk's gateway.
constexpr const char* kTrunkGateway = "if-trunk";
constexpr std::int32_t kCallTimeout = 600;
// What a door station hears while a group rings, when the panels' own
// early media is ignored.
constexpr const char* kRingTone = "%(2000,4000,440,480)";

const char* BoolText(bool value) {
  return value ? "true" : "false";
}

// FindVariable may return null, and that case becomes an empty string rather than an error.
std::string Variable(const dialplan_keeper::RequestVariables& variables, std::string_view name) {
  const std::string* value = FindVariable(variables, name);
  return value ? *value : std::string();
}

// An empty suffix always matches, so an empty proxy address leaves every address unchanged in
// local_form_.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Comparing sizes first keeps strncasecmp from reading past the shorter string; "Alice" and
// "alice" compare equal.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A device's name as the legs show it; "`" separates kind and caller id.
// The name is quoted in full To and From headers, so a double quote in it
// becomes the typographic one, which a SIP quoted string carries as it is. A
// backslash escape would not survive: FreeSWITCH's leg splitting consumes
// backslashes before the SIP stack sees the text.
std::string DeviceName(const ISipResource& device) {
  const std::string display = device.DisplayName();
  std::string name;
  name.reserve(display.size() + 8);
  // Example: a display name Hall`1001 becomes Hall - 1001, and a straight double quote becomes
  // U+201D, before StripBridgeSyntax runs on the whole result.
  for (char c : display) {
    if (c == '`') {
      name += " - ";
    } else if (c == '"') {
      name += "\u201D";
    } else {
      name += c;
    }
  }
  return StripBridgeSyntax(name);
}

// Example: "101@proxy" gives "<sip:101@proxy>"; FullHeader then prefixes the quoted name, as in
// "Hall" <sip:101@proxy>.
std::string UriOf(const std::string& aor) {
  return "<sip:" + StripBridgeSyntax(aor) + ">";
}

std::string FullHeader(const std::string& name, const std::string& uri) {
  return "\"" + name + "\" " + uri;
}

// A callee's texts: its address of record as legs dial it and its full To.
struct Callee {
  std::string aor;
  std::string fullTo;
};

// The address is stripped once, so the dialled address of record and the URI inside the full To
// always agree.
Callee Describe(const ISipResource& device, const std::string& aor) {
  Callee callee;
  callee.aor = StripBridgeSyntax(aor);
  const std::string uri = "<sip:" + callee.aor + ">";
  callee.fullTo = FullHeader(DeviceName(device), uri);
  LOG4CPLUS_TRACE(Log(), kWhere << " Device AOR: " << callee.aor);
  LOG4CPLUS_TRACE(Log(), kWhere << " Device URI: " << uri);
  LOG4CPLUS_TRACE(Log(), kWhere << " Device Full To: " << callee.fullTo);
  return callee;
}

// The leg rings whatever contact is registered for the callee's address and carries the callee's
// quoted name in its To header.
fsxml::BridgeTarget ContactLeg(const Callee& callee) {
  fsxml::BridgeTarget leg = fsxml::BridgeTarget::ForRegisteredContact(callee.aor);
  leg.SetFullTo(callee.fullTo);
  return leg;
}

// A mobile user's leg over the cloud trunk, always with SRTP.
fsxml::BridgeTarget TrunkLeg(const std::string& user) {
  // The text given becomes the destination user on the trunk gateway; callers pass either the
  // dialled user or the callee's email.
  fsxml::BridgeTarget leg = fsxml::BridgeTarget::ForGateway(kTrunkGateway, StripBridgeSyntax(user));
  leg.SetSecureMedia(true);
  return leg;
}

// Leading decimal digits of the dialled user; 0 when there are none or the
// number does not fit.
int ExtensionOf(const std::string& user) {
  const int extension = ResidenceController::ExtensionFromText(user);
  if (extension != 0) LOG4CPLUS_TRACE(Log(), kWhere << " Calling number is a numeric extension");
  return extension;
}

// 0 means a controller without an extension: it catches no call.
const ResidenceController* FindResidence(const std::vector<ResidenceController>& controllers, int extension) {
  // Extension 0 comes both from a non-numeric To user and from a server that is not in Server
  // mode, so neither case ever matches a controller. When several controllers share an extension,
  // the first in list order wins.
  if (extension == 0) return nullptr;
  auto found =
      std::find_if(controllers.begin(), controllers.end(),
                   [extension](const ResidenceController& c) { return c.GetExtension() == extension; });
  return found == controllers.end() ? nullptr : &*found;
}

// Only the trace goes through RedactSecrets; the returned document keeps its full text.
std::string Rendered(fsxml::Dialplan& plan, const char* label) {
  std::string text = plan.OuterXml();
  LOG4CPLUS_TRACE(Log(), kWhere << label << RedactSecrets(text));
  return text;
}

}  // namespace

// Missing request fields become empty strings, so a request without sip_to_host gives a To address
// such as "101@".
dialplan_keeper::dialplan_keeper(DocumentSources sources, const RequestVariables& requestVariables,
                                 std::string snapshotUrl)
    : sources_(std::move(sources)),
      snapshot_url_(std::move(snapshotUrl)),
      to_user_(Variable(requestVariables, kToUser)),
      to_aor_(to_user_ + "@" + Variable(requestVariables, kToHost)),
      from_user_(Variable(requestVariables, kFromUser)),
      from_aor_(from_user_ + "@" + Variable(requestVariables, kFromHost)),
      user_agent_(Variable(requestVariables, kUserAgent)) {}

std::string dialplan_keeper::UriEncode(const std::string& text) {
  std::string encoded = esl::UrlEncode(text, esl::UrlAlphabet::kUnreserved);
  LOG4CPLUS_TRACE(Log(), "Encoding: " << text << " to: " << encoded);
  return encoded;
}

std::string dialplan_keeper::UriDecode(const std::string& text) {
  std::string decoded = esl::UrlDecode(text);
  LOG4CPLUS_TRACE(Log(), "Decoding: " << text << " to: " << decoded);
  return decoded;
}

std::string dialplan_keeper::grab_all() const {
  LOG4CPLUS_DEBUG(Log(), kWhere << " - To aor: " << to_aor_ << " From aor: " << from_aor_);
  // Both ends are first put into the proxy's form because SIP devices are looked up by that key;
  // external devices are looked up by the raw addresses instead.
  const std::string toLocal = local_form_(to_aor_, to_user_, " to_aor_local_domain: ");
  const std::string fromLocal = local_form_(from_aor_, from_user_, " from_aor_local_domain: ");

  fsxml::Dialplan plan("default");
  plan.SetMediaMode(fsxml::kMediaNormal);
  plan.SetCallTimeout(kCallTimeout);
  plan.SetControllerId(StripExpansions(sources_.controllerId));
  plan.SetOriginatingUserAgent(StripExpansions(user_agent_));

  const Caller caller = identify_caller_(fromLocal);
  plan.SetFullFrom(caller.fullFrom);
  if (!snapshot_url_.empty()) plan.SetSnapshotUrl(StripExpansions(snapshot_url_));
  // A door station's call is marked as a doorbell and pre-answered here, before any route runs;
  // call_residence_ and call_group_ then choose video early media for it.
  if (caller.doorStation) {
    plan.SetCallType(fsxml::kCallTypeDoorbell);
    plan.SetPreAnswer(true);
  }

  // Order matters. A numeric To user naming a residence controller is bridged there even if a
  // device or group answers to the same name. A group is tried only when no SIP device has the To
  // address. Only the first two routes trace the rendered plan.
  if (call_residence_(plan, caller)) return Rendered(plan, " bridge dialplan: ");
  if (call_external_(plan, caller)) return Rendered(plan, " profile dialplan: ");
  if (call_device_(plan, toLocal) || call_group_(plan, caller)) return plan.OuterXml();
  return fsxml::NotFoundText();
}

// |aor| when it is at the proxy address already, else |user| at it.
std::string dialplan_keeper::local_form_(const std::string& aor, const std::string& user,
                                         const char* label) const {
  const std::string& proxy = sources_.proxyAddress;
  // Example: with proxy address "proxy", "101@proxy" is kept and "101@elsewhere" becomes
  // "101@proxy".
  if (EndsWith(aor, proxy)) return aor;
  std::string local = user + "@" + proxy;
  LOG4CPLUS_TRACE(Log(), kWhere << label << local);
  return local;
}

dialplan_keeper::Caller dialplan_keeper::identify_caller_(const std::string& fromLocal) const {
  Caller caller;
  // A SIP device wins over an external device with the same address. Any caller found in neither
  // list is treated as a residence named "Residence" with its raw From address. Only SIP devices
  // set deviceFlag.
  if (SharedSipDevice device = sources_.sipDevices.FindByKey(fromLocal)) {
    caller.doorStation = device->IsDoorStation();
    caller.deviceFlag = device->DeviceFlag();
    caller.name = DeviceName(*device);
    caller.uri = UriOf(fromLocal);
    caller.mobile = device->IsMobileUser();
  } else if (SharedExSipDevice external = sources_.externalDevices.FindByAor(from_aor_)) {
    caller.external = true;
    caller.doorStation = external->IsDoorStation();
    caller.name = DeviceName(*external);
    caller.uri = UriOf(from_aor_);
    caller.mobile = external->IsMobileUser();
  } else {
    caller.residence = true;
    caller.name = "Residence";
    caller.uri = UriOf(from_aor_);
  }
  caller.fullFrom = FullHeader(caller.name, caller.uri);
  LOG4CPLUS_TRACE(Log(), kWhere << " is_from_doorstation: " << BoolText(caller.doorStation));
  LOG4CPLUS_TRACE(Log(), kWhere << " from_device_name: " << caller.name);
  LOG4CPLUS_TRACE(Log(), kWhere << " fromDeviceUri: " << caller.uri);
  LOG4CPLUS_TRACE(Log(), kWhere << " deviceFullFrom: " << caller.fullFrom);
  LOG4CPLUS_TRACE(Log(), kWhere << " is_from_mobile: " << BoolText(caller.mobile));
  LOG4CPLUS_TRACE(Log(), kWhere << " is_from_ex_device: " << BoolText(caller.external));
  return caller;
}

bool dialplan_keeper::call_residence_(fsxml::Dialplan& plan, const Caller& caller) const {
  // Residence routing exists only on a comm server in Server mode; the extension is read from the
  // leading digits of the To user.
  const int extension = sources_.commserver.mode == Server ? ExtensionOf(to_user_) : 0;
  const ResidenceController* controller = FindResidence(sources_.commserver.controllers, extension);
  if (!controller) return false;
  LOG4CPLUS_TRACE(Log(), kWhere << " Calling residence controller: " << controller->GetName());

  // The leg dials the gateway that gateway_keeper creates under the controller's name, with the
  // controller's group percent-encoded as the destination user.
  fsxml::BridgeTarget leg = fsxml::BridgeTarget::ForGateway(StripBridgeSyntax(controller->GetName()),
                                                            UriEncode(controller->GetGroup()));
  if (sources_.strictSecurity) {
    leg.SetTls(true);
    leg.SetSecureMedia(true);
  }
  // A door station's video is broadcast as early media to the residence, while other callers get
  // none. Pre-answer is set for every residence call.
  if (caller.doorStation) {
    plan.SetEarlyMediaMode(fsxml::kEarlyMediaVideo);
    plan.SetBroadcast(true);
  } else {
    plan.SetEarlyMediaMode(fsxml::kEarlyMediaNone);
  }
  plan.SetPreAnswer(true);
  LOG4CPLUS_TRACE(Log(), kWhere << " bridge data: " << leg.Text());
  plan.AppendTarget(std::move(leg));
  return true;
}

bool dialplan_keeper::call_external_(fsxml::Dialplan& plan, const Caller& caller) const {
  // The To address is matched exactly first. Only a mobile caller may also reach an external
  // device by its SIP user alone, and then the first such device in list order is used.
  SharedExSipDevice device = sources_.externalDevices.FindByAor(to_aor_);
  if (!device && caller.mobile) {
    const auto& devices = sources_.externalDevices.Devices();
    auto found = std::find_if(devices.begin(), devices.end(),
                              [this](const SharedExSipDevice& d) { return d->SipUser() == to_user_; });
    if (found != devices.end()) device = *found;
  }
  if (!device) return false;

  const std::string& commserverAddress = sources_.commserver.address;
  const Callee callee = Describe(*device, device->SipAor());
  LOG4CPLUS_TRACE(Log(), kWhere << " Calling external endpoint: " << device->SipAor());
  LOG4CPLUS_TRACE(Log(), kWhere << " commServerAddress: " << commserverAddress);
  // An external device outside the comm server's domain is rung at its registered contact, and a
  // mobile one is also rung over the trunk with its email as the To. A device in the comm server's
  // domain is reached directly through the commserver profile.
  if (device->SipDomain() != commserverAddress) {
    plan.AppendTarget(ContactLeg(callee));
    if (device->IsMobileUser()) {
      LOG4CPLUS_TRACE(Log(), kWhere << " The external device being called is a mobile user");
      fsxml::BridgeTarget trunk = TrunkLeg(to_user_);
      trunk.SetFullTo(UriOf(device->Email()));
      plan.AppendTarget(std::move(trunk));
    }
  } else {
    LOG4CPLUS_TRACE(Log(), kWhere << " The external device being called is a commserver call");
    const bool strict = sources_.strictSecurity;
    fsxml::BridgeTarget leg =
        fsxml::BridgeTarget::ForProfile("commserver", callee.aor + (strict ? ":5083" : ":5082"));
    if (strict) {
      leg.SetTls(true);
      leg.SetSecureMedia(true);
    }
    leg.SetFullTo(callee.fullTo);
    LOG4CPLUS_TRACE(Log(), kWhere << " profile data: " << leg.Text());
    plan.AppendTarget(std::move(leg));
  }
  plan.SetBroadcast(false);
  return true;
}

bool dialplan_keeper::call_device_(fsxml::Dialplan& plan, const std::string& toLocal) const {
  SharedSipDevice device = sources_.sipDevices.FindByKey(toLocal);
  if (!device) return false;
  LOG4CPLUS_TRACE(Log(), kWhere << " Calling endpoint: " << to_user_);
  // The callee is dialled at its SIP user on the proxy address rather than at the To address as
  // received.
  const Callee callee = Describe(*device, device->SipUser() + "@" + sources_.proxyAddress);
  plan.SetBroadcast(false);
  plan.AppendTarget(ContactLeg(callee));
  if (device->IsMobileUser()) {
    LOG4CPLUS_TRACE(Log(), kWhere << " The device being called is a mobile user");
    // Unlike call_external_, this trunk leg is dialled to the device's email rather than to the To
    // user.
    plan.AppendTarget(TrunkLeg(device->Email()));
  }
  return true;
}

bool dialplan_keeper::call_group_(fsxml::Dialplan& plan, const Caller& caller) const {
  // The To user arrives percent-encoded: a group named Front Door is dialled as Front%20Door and
  // decoded here before the lookup.
  const std::string name = UriDecode(to_user_);
  IntercomGroup::Ptr group;
  const std::vector<SharedSipDevice>* members = &sources_.sipDevices.Devices();
  // The reserved all-group name rings every SIP device and keeps the default ring type. Any other
  // name must match a group, otherwise grab_all falls through to not-found.
  if (name != kAllGroupName) {
    group = sources_.groups.FindByName(name);
    if (!group) return false;
    members = &group->Members();
    if (group->RingType() == kHunt) plan.SetRingType(fsxml::kRingSequential);
  }

  // The caller decides the mode. Door stations send video to everyone. A non-mobile device with
  // deviceFlag set makes an audio announcement. Every other caller, residences included, gets a
  // person-to-person call.
  if (caller.doorStation) {
    plan.SetEarlyMediaMode(fsxml::kEarlyMediaVideo);
    plan.SetBroadcast(true);
    plan.SetCallType(fsxml::kCallTypeDoorbell);
    // A FreeSWITCH that does not know "broadcast" would let the first
    // panel's 183 win a ring-all and end a hunt at its first member.
    if (sources_.settings.earlyMedia == FreeswitchEarlyMedia::kStock) {
      plan.SetIgnoreEarlyMedia(true);
      plan.SetRingback(kRingTone);
    }
  } else if (!caller.mobile && caller.deviceFlag) {
    plan.SetEarlyMediaMode(fsxml::kEarlyMediaAudio);
    plan.SetBroadcast(true);
    plan.SetCallType(fsxml::kCallTypePa);
  } else {
    plan.SetEarlyMediaMode(fsxml::kEarlyMediaNone);
    plan.SetBroadcast(false);
    plan.SetCallType(fsxml::kCallTypeP2p);
  }

  // A group whose members are all skipped still returns true, which leaves a plan without targets.
  for (const auto& member : *members) {
    // Door stations only call; the two driver flags keep a device out of
    // group calls; the caller does not ring itself.
    if (member->IsDoorStation() || member->FurtherValue(1) != 0 || member->FurtherValue(2) != 0 ||
        EqualsIgnoreCase(member->SipUser(), from_user_)) {
      continue;
    }
    LOG4CPLUS_TRACE(Log(), kWhere << " Device in calling group: " << member->SipUser());
    const Callee callee = Describe(*member, member->SipUser() + "@" + sources_.proxyAddress);
    plan.AppendTarget(ContactLeg(callee));
    if (!member->IsMobileUser()) continue;

    LOG4CPLUS_TRACE(Log(), kWhere << " This device is a mobile user");
    // The trunk leg is dialled to the To user as received and carries the member's email as its
    // group.
    fsxml::BridgeTarget trunk = TrunkLeg(to_user_);
    trunk.SetGroup(StripBridgeSyntax(member->Email()));
    // For a door station, the trunk leg carries video early media. For a residence caller, the
    // plan-wide early media is cleared and the trunk leg gets none. For any other caller, the
    // trunk leg is push only.
    if (caller.doorStation) {
      trunk.SetEarlyMediaMode(fsxml::kEarlyMediaVideo);
    } else if (caller.residence) {
      plan.SetEarlyMediaMode(fsxml::kEarlyMediaNotSet);
      trunk.SetEarlyMediaMode(fsxml::kEarlyMediaNone);
    } else {
      trunk.SetPushOnly(true);
    }
    plan.AppendTarget(std::move(trunk));
  }
  return true;
}

}  // namespace qv_videointercom
