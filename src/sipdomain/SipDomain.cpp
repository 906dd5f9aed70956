/*
 * Keeps the home's SIP domain (home_.domain) in step with the controller's address and the chosen
 * proxy controller. SetSipProxyIP is the only code that assigns the domain. It checks the address,
 * moves endpoints through DomainMove, and tells the drivers. TakeControllerAddress,
 * VerifyProxyController, OnAddressChanged and SetProxyServer reach it when an address differs. The
 * host is reached only through env_. master_controller_ip_ starts as the loop-back, which
 * SetSipProxyIP refuses.
 */
#include "sipdomain/SipDomain.h"

#include <arpa/inet.h>

#include "directory/DirectoryChanges.h"
#include "directory/DomainMove.h"
#include "kestrin/Log.h"
#include "sipdomain/Addresses.h"

// Log lines keep the agent's fixed texts, prefix included ("IntercomAgent::"
// and the operation), which operators' tools match.

namespace qv_videointercom {
namespace {

bool IsDottedIpv4(const std::string& address) {
  in_addr parsed;
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// Log text for the proxy type numbers 0 and 1; any other number gives "Unknown".
const char* ProxyTypeText(int type) {
  switch (type) {
    case 0:
      return "SipProxy";
    case 1:
      return "FreeSwitch";
    default:
      return "Unknown";
  }
}

}  // namespace

void SipDomain::SetSipProxyIP(const std::string& address) {
  std::string& domain = home_.domain;
  if (address == kLoopbackAddress) {
    LOG4CPLUS_WARN(
        Log(),
        "IntercomAgent::SetSipProxyIP - Loop back ip address detected, Leaving ip address as " << domain);
    return;
  }
  if (IsPlaceholderAddress(address) || !IsDottedIpv4(address)) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::SetSipProxyIP - \""
                              << address << "\" is not an IPv4 address, Leaving ip address as " << domain);
    return;
  }
  DomainMove move(home_.devices, home_.groups, home_.exdevices);
  // Endpoints that ChangeProxyAddress drops are removed through the environment, together with
  // what belongs to them.
  auto remove = [this](qv::ID::Device id) { env_.RemoveDevice(id); };
  if (move.ChangeProxyAddress(domain, address, env_.TrunkRealm(), remove)) {
    domain = address;
    DirectoryChanges::Note();
  }
  // Drivers are told the address on every accepted call, even when ChangeProxyAddress reported no
  // change and the domain stayed the same.
  move.TellDevicesTheDomain(
      address, [this, &address](qv::IIntercomProxy& driver) { env_.TellDriver(driver, address); });
}

bool SipDomain::TakeControllerAddress(const std::string& address) {
  // Stored before the verification, since VerifyProxyController compares the domain with it.
  master_controller_ip_ = address;
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Master Controller IP Address("
                             << address << ") determined.");
  const bool named = VerifyProxyController();
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Proxy Server IP Address("
                             << home_.domain << ") determined.");
  return named;
}

// With a known controller (a name other than "Unknown" and a nonzero id), the proxy data come from
// the host and the result is true. Otherwise the saved proxy data are kept if the domain already
// equals the controller's address, and reset to "NA", zero ids and no uuid if it doesn't. Both
// unknown cases return false.
bool SipDomain::VerifyProxyController() {
  const qv::ID::Device id = env_.ControllerDevice();
  const std::string name = env_.DriverName(id);
  const std::string& domain = home_.domain;
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Master Controller Name("
                             << name << "), Id(" << id << ") & IPAddr(" << master_controller_ip_ << ")");
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Proxy Server Controller Name("
                             << proxy_.name << "), Id(" << proxy_.deviceId << ") & IPAddr(" << domain << ")");
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Controller ID: " << controller_id_);
  if (name != "Unknown" && id != 0) {
    proxy_.name = name;
    proxy_.proxyId = id;
    proxy_.deviceId = id;
    controller_id_ = env_.ControllerUuid();
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Controller ID: " << controller_id_);
    LOG4CPLUS_DEBUG(
        Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Setting proxy controller data to kestrin values");
    if (domain != master_controller_ip_) {
      SetSipProxyIP(master_controller_ip_);
      LOG4CPLUS_DEBUG(Log(),
                      "IntercomAgent::verify_proxy_ctlr_data_ - IP Address changed, updating proxy "
                      "controller ip address");
    }
    return true;
  }
  if (domain == master_controller_ip_) {
    LOG4CPLUS_DEBUG(Log(),
                    "IntercomAgent::verify_proxy_ctlr_data_ - IP Address unchanged, setting proxy controller "
                    "data to persistent values");
  } else {
    proxy_.name = "NA";
    proxy_.proxyId = 0;
    proxy_.deviceId = 0;
    controller_id_.clear();
    SetSipProxyIP(master_controller_ip_);
    LOG4CPLUS_DEBUG(Log(),
                    "IntercomAgent::verify_proxy_ctlr_data_ - IP Address changed, setting proxy controller "
                    "data to general defaults");
  }
  LOG4CPLUS_WARN(Log(),
                 "IntercomAgent::verify_proxy_ctlr_data_ - No controller device Id and/or Name found - "
                 "retrying in 60 seonds...");
  return false;
}

bool SipDomain::OnAddressChanged(const std::string& address) {
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Current Master Controller IP Address("
                             << master_controller_ip_ << "), Proxy Server IP Address(" << home_.domain
                             << ").");
  bool moved = false;
  if (master_controller_ip_ != address) {
    master_controller_ip_ = address;
    // FreeSWITCH restarts on the new address.
    env_.EnableFreeswitch(false);
    env_.KillFreeswitch();
    env_.EnableFreeswitch(true);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Master Controller IP Address("
                               << master_controller_ip_ << ") changed.");
    moved = true;
  }
  if (home_.domain != address) {
    SetSipProxyIP(master_controller_ip_);
    LOG4CPLUS_DEBUG(
        Log(), "IntercomAgent::OnSystemEvent - Proxy Server IP Address(" << home_.domain << ") determined.");
    moved = true;
  }
  return moved;
}

qv::XmlNode::Ptr SipDomain::ProxyServer() const {
  auto reply = qv::CreateXmlNode("proxyServer");
  reply->AddChild("proxyType", proxy_.type);
  reply->AddChild("deviceId", proxy_.deviceId);
  reply->AddChild("proxyId", proxy_.proxyId);
  reply->AddChild("deviceName", proxy_.name);
  return reply;
}

// Only FreeSWITCH is accepted. FreeSWITCH is disabled during the change and enabled again on both
// accepted paths. The same device only gets its type corrected. A new device replaces the proxy
// data and moves the domain to that controller's reported address.
void SipDomain::SetProxyServer(std::int64_t type, std::uint32_t device, std::uint32_t proxy,
                               const std::string& name) {
  if (type != kFreeSwitchProxy) {
    LOG4CPLUS_WARN(
        Log(), "IntercomAgent::OnCmdSetProxyServer - Unsupported proxy type, keeping previous configuration");
    return;
  }
  env_.EnableFreeswitch(false);
  if (device == proxy_.deviceId) {
    if (proxy_.type != kFreeSwitchProxy) {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnCmdSetProxyServer - Changing Proxy Server type from "
                                 << ProxyTypeText(proxy_.type) << " to " << ProxyTypeText(kFreeSwitchProxy));
      proxy_.type = kFreeSwitchProxy;
    }
    env_.EnableFreeswitch(true);
    return;
  }
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnCmdSetProxyServer - Changing Proxy Server controller from "
                             << proxy_.name << " to " << name);
  proxy_.type = kFreeSwitchProxy;
  proxy_.name = name;
  proxy_.deviceId = device;
  proxy_.proxyId = proxy;
  std::string address = env_.ControllerAddress(device);
  if (IsPlaceholderAddress(address))
    address = IsPlaceholderAddress(home_.domain) ? master_controller_ip_ : home_.domain;
  if (address != home_.domain) {
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnCmdSetProxyServer - Changing Proxy Server IP address from "
                               << home_.domain << " to " << address);
    // Like every other move of the SIP domain, the drivers and mobile users follow.
    SetSipProxyIP(address);
  }
  env_.EnableFreeswitch(true);
}

}  // namespace qv_videointercom
