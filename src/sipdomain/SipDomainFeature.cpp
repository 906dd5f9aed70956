/*
 * Connects SipDomain to the agent. It publishes the domain's getters and actions on the shared
 * FeatureBoard, registers the proxy commands, and saves and restores the proxy controller. It also
 * serves as the domain's Environment by forwarding to the host, the driver manager and the board.
 * Start-up runs through Prepare, which arms a kAddressRetrySeconds timer while the host has no
 * usable IPv4 address. It arms a kNameRetrySeconds timer while the controller's device or name is
 * unknown. OnTimer handles both timers, and later address changes arrive through OnSystemEvent.
 */
#include "sipdomain/SipDomainFeature.h"

#include <vector>

#include "directory/DomainMove.h"
#include "feature/StateReader.h"
#include "feature/Sysman.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"
#include "kestrin/interfaces/IControllerDriver.h"
#include "sipdomain/Addresses.h"

// Log lines keep the agent's fixed texts, prefix included ("IntercomAgent::"
// and the operation), which operators' tools match.

namespace qv_videointercom {

// domain_ gets *this as its Environment, and each board callback captures this, so the feature
// must outlive every use of them. waiting_for is empty once an address was taken.
SipDomainFeature::SipDomainFeature(AgentContext& context) : context_(context), domain_(context.home, *this) {
  FeatureBoard& board = context.board;
  board.controller_address = [this] { return domain_.ControllerAddress(); };
  board.controller_name = [this] { return domain_.ControllerName(); };
  board.controller_id = [this] { return domain_.ControllerId(); };
  board.set_sip_domain = [this](const std::string& address) { domain_.SetSipProxyIP(address); };
  board.apply_realm = [this](const std::string& realm) { update_realm_(realm); };
  board.waiting_for = [this] {
    return has_address_ ? std::string()
                        : "an IPv4 address (retrying every " + std::to_string(kAddressRetrySeconds) + " s)";
  };
}

void SipDomainFeature::Initialize() {
  // FreeSWITCH is the only proxy there is.
  domain_.Proxy().type = SipDomain::kFreeSwitchProxy;
}

void SipDomainFeature::RegisterCommands() {
  context_.Request("GET_PROXY_SERVER", [this](const qv::ICmdMessage&) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqGetProxyServer called.");
    return domain_.ProxyServer();
  });
  context_.Command("SET_PROXY_SERVER", [this](const qv::ICmdMessage& message) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnCmdSetProxyServer");
    // proxyType stays 64-bit, so an out-of-range number is refused by SetProxyServer rather than
    // wrapping into 1. The ids are cast to 32 bits.
    domain_.SetProxyServer(
        message.GetParamNumber("proxyType"), static_cast<std::uint32_t>(message.GetParamNumber("deviceId")),
        static_cast<std::uint32_t>(message.GetParamNumber("proxyId")), message.GetParamString("deviceName"));
  });
  context_.Request("setSipProxyIP", [this](const qv::ICmdMessage& message) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqSetSipProxyIP called.");
    // The reply is "success" even when SetSipProxyIP refused the address.
    domain_.SetSipProxyIP(message.GetParamString("address"));
    return qv::CreateXmlNode("success");
  });
  context_.Request("applySIPProxyChanges", [this](const qv::ICmdMessage&) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqApplySIPProxyChanges called.");
    // Restarts FreeSWITCH; the reply is a null node.
    KillFreeswitch();
    EnableFreeswitch(true);
    return qv::XmlNode::Ptr();
  });
}

void SipDomainFeature::Restore(const qv::XmlNode&, StateReader& read) {
  SipDomain::ProxyController& proxy = domain_.Proxy();
  // Reads the four keys Save writes, into the same fields.
  read.Text("proxy_ctlr_name", proxy.name);
  read.UInt("proxy_ctlr_devid", proxy.deviceId);
  read.UInt("proxy_ctlr_prxid", proxy.proxyId);
  read.Int("proxy_type", proxy.type);
}

void SipDomainFeature::Save(qv::XmlNode& state) const {
  const SipDomain::ProxyController& proxy = domain_.Proxy();
  state.AddChild("proxy_type", proxy.type);
  state.AddChild("proxy_ctlr_name", proxy.name);
  state.AddChild("proxy_ctlr_devid", proxy.deviceId);
  state.AddChild("proxy_ctlr_prxid", proxy.proxyId);
}

bool SipDomainFeature::Prepare() {
  const std::string address = qv::NetworkInterfaces::ipv4();
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Current Network IPV4 IP Address("
                             << address << ").");
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Current Master Controller IP Address("
                             << domain_.ControllerAddress() << ").");
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Current Proxy Server IP Address("
                             << domain_.Domain() << ").");
  // The address timer is added only while none is recorded.
  if (IsPlaceholderAddress(address)) {
    if (address_retry_timer_ == 0)
      address_retry_timer_ = context_.host.AddTimer(kAddressRetrySeconds, qv::kSeconds, true);
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::late_initialize_intercom_ - No IP address for use as the domain - "
                   "retrying in 30 secs...");
    return false;
  }
  // A controller that isn't named yet arms the name retry. has_address_ is set either way, so
  // waiting_for clears and later address events are treated as changes.
  if (!domain_.TakeControllerAddress(address)) verify_proxy_controller_();
  has_address_ = true;
  return true;
}

void SipDomainFeature::Stop() {
  context_.host.KillTimer(address_retry_timer_, true);
  context_.host.KillTimer(name_retry_timer_, true);
}

bool SipDomainFeature::OnTimer(qv::ID::Timer id) {
  // 0 marks an unset timer, so it never matches either one.
  if (id == 0) return false;
  if (id == address_retry_timer_) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnTimerExpired: ip_addr_retry_timer_");
    context_.host.KillTimer(address_retry_timer_, true);
    // The address timer is killed before the board is asked to start again.
    context_.board.start_again();
    return true;
  }
  if (id == name_retry_timer_) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnTimerExpired: device_name_retry_timer_");
    context_.host.KillTimer(name_retry_timer_, true);
    // The name timer is killed, the verification runs again, and then the board is told the
    // controller is named.
    verify_proxy_controller_();
    context_.board.controller_named();
    return true;
  }
  return false;
}

// A name timer is added only while none is recorded.
void SipDomainFeature::verify_proxy_controller_() {
  if (domain_.VerifyProxyController()) return;
  if (name_retry_timer_ == 0)
    name_retry_timer_ = context_.host.AddTimer(kNameRetrySeconds, qv::kSeconds, true);
}

void SipDomainFeature::OnSystemEvent(qv::KESTRIN_EVENT event, const qv::SystemEventData& data) {
  if (event != qv::KE_IP_ADDRESS_CHANGED) return;
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event IP Address Changed");
  auto* changed = dynamic_cast<const qv::IpAddressChangedData*>(&data);
  // Events of other types, of another data type, or carrying a placeholder address are ignored.
  if (!changed || IsPlaceholderAddress(changed->address)) return;
  if (!has_address_) {
    // The pending retry would start the services a second time.
    if (context_.board.start_again()) context_.host.KillTimer(address_retry_timer_, true);
    return;
  }
  // The board learns of device changes only when something moved.
  if (domain_.OnAddressChanged(changed->address)) context_.board.devices_changed();
}

void SipDomainFeature::update_realm_(const std::string& realm) {
  std::vector<qv::IIntercomProxy*> drivers;
  // Every intercom proxy driver the driver manager lists gets the new realm through DomainMove.
  for (void* instance : context_.host.GetDriverManager().GetDrivers(qv::kIntercomProxyInterfaceId))
    drivers.push_back(static_cast<qv::IIntercomProxy*>(instance));
  HomeDirectory& home = context_.home;
  DomainMove(home.devices, home.groups, home.exdevices).UpdateRealm(drivers, realm);
}

qv::ID::Device SipDomainFeature::ControllerDevice() {
  return qv::GetKestrin().GetControllerDeviceId();
}

std::string SipDomainFeature::DriverName(qv::ID::Device device) {
  return context_.host.DmGetDriverName(device);
}

std::string SipDomainFeature::ControllerUuid() {
  qv::XmlNode::Ptr document = qv::GetKestrin().GetControllerDocument();
  return document ? document->GetChildData("uuid") : std::string();
}

std::string SipDomainFeature::ControllerAddress(qv::ID::Device device) {
  std::string address = kNoAddress;
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::get_controller_ipaddr_ - Attempting to retrieve IP address for controller ("
                      << device << ")...");
  void* instance = nullptr;
  if (context_.host.GetDriverManager().GetInterface(device, qv::kControllerInterfaceId, &instance) < 0 ||
      !instance) {
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::get_controller_ipaddr_ - Failed to aquire controller IP address from "
                   "driver, returning: "
                       << address);
    return address;
  }
  auto* controller = static_cast<qv::IControllerDriver*>(instance);
  if (auto information = controller->GetNetworkInformation()) address = information->GetIpAddress();
  controller->Release();
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::get_controller_ipaddr_ - Controller IP address returned is: " << address);
  return address;
}

void SipDomainFeature::TellDriver(qv::IIntercomProxy& driver, const std::string& address) {
  auto message = context_.host.CreateCommandMessageFromName("SET_SIP_PROXY_IP");
  message->AddParam("sipproxyip", "STRING", address);
  // Sent to the driver's proxy device as "SET_SIP_PROXY_IP", with the address in the "sipproxyip"
  // parameter.
  context_.host.SendCommand(driver.GetProxyDeviceId(), message, nullptr, true);
}

void SipDomainFeature::EnableFreeswitch(bool enable) {
  // The qualified name calls the free function of the same name; without it, the call would
  // recurse into this member.
  qv_videointercom::EnableFreeswitch(enable);
}

void SipDomainFeature::KillFreeswitch() {
  // Qualified for the same reason: the unqualified name would call this member again.
  qv_videointercom::KillFreeswitch();
}

void SipDomainFeature::RemoveDevice(qv::ID::Device id) {
  context_.board.remove_device(id);
}

std::string SipDomainFeature::TrunkRealm() {
  return context_.board.trunk_realm();
}

}  // namespace qv_videointercom
