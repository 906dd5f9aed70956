// The SIP domain follows the controller: its address, the proxy controller
// the installer picked, and host system events.

#include <arpa/inet.h>

#include "agent/Addresses.h"
#include "agent/IntercomAgent.h"
#include "commserver/CommserverManager.h"
#include "directory/DomainMove.h"
#include "kestrin/Log.h"
#include "kestrin/interfaces/IControllerDriver.h"

namespace qv_videointercom {
namespace {

// The only proxy type OnCmdSetProxyServer accepts; ProxyTypeText names it "FreeSwitch".
constexpr int kFreeSwitchProxy = 1;

bool IsDottedIpv4(const std::string& address) {
  in_addr parsed;
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

const char* ProxyTypeText(int type) {
  // Used only to name the proxy type in log lines; any value other than 0 and 1 prints as
  // "Unknown".
  switch (type) {
    case 0:
      return "SipProxy";
    case 1:
      return "FreeSwitch";
    default:
      return "Unknown";
  }
}

// The address the controller driver of |device| reports; "0.0.0.0" when
// there is none.
std::string GetControllerIpaddr(qv::DriverManager& drivers, qv::ID::Device device) {
  std::string address = kNoAddress;
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::get_controller_ipaddr_ - Attempting to retrieve IP address for controller ("
                      << device << ")...");
  void* instance = nullptr;
  // A negative result and a null instance both mean no controller interface, and the default
  // address is returned without a Release.
  if (drivers.GetInterface(device, qv::kControllerInterfaceId, &instance) < 0 || !instance) {
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::get_controller_ipaddr_ - Failed to aquire controller IP address from "
                   "driver, returning: "
                       << address);
    return address;
  }
  auto* controller = static_cast<qv::IControllerDriver*>(instance);
  // When the driver gives no network information the default address stays. Release balances the
  // interface that GetInterface handed out, on this path only.
  if (auto information = controller->GetNetworkInformation()) address = information->GetIpAddress();
  controller->Release();
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::get_controller_ipaddr_ - Controller IP address returned is: " << address);
  return address;
}

}  // namespace

void IntercomAgent::OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData* data) {
  // Null data is ignored, and each case checks its data with dynamic_cast, so data of an
  // unexpected type ends that case without effect.
  if (!data) return;
  switch (response.GetEvent()) {
    case qv::KE_ITEM_REMOVED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Item Removed");
      auto* removed = dynamic_cast<const qv::ItemRemovedData*>(data);
      // Both ids must be nonzero, and the change is announced only when the directory actually
      // removed a SIP device with that id.
      if (removed && removed->first != 0 && removed->fourth != 0 &&
          directory_->RemoveSipDevice(removed->first)) {
        notify_device_changed_();
      }
      break;
    }
    case qv::KE_ITEM_NAME_CHANGED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Item Name Changed");
      auto* renamed = dynamic_cast<const qv::ItemNameChangedData*>(data);
      if (!renamed || renamed->first == 0 || renamed->fourth == 0) break;
      // When fourth equals first the item counts as changed at once. Otherwise the devices are
      // sent "DeviceChanged" with the id and -1, and the change is announced only if that id is a
      // known SIP device.
      bool changed = renamed->fourth == renamed->first;
      if (!changed) {
        notify_devices_("DeviceChanged", static_cast<int>(renamed->first), -1);
        changed = sip_devices_.FindById(renamed->first) != nullptr;
      }
      if (changed) notify_device_changed_();
      break;
    }
    case qv::KE_ITEM_MOVED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Item Moved");
      auto* moved = dynamic_cast<const qv::ItemMovedData*>(data);
      if (!moved || moved->first == 0 || moved->fourth == 0) break;
      notify_devices_("DeviceChanged", static_cast<int>(moved->first), -1);
      if (sip_devices_.FindById(moved->first + 1)) notify_device_changed_();
      break;
    }
    case qv::KE_PROJECT_LOADED:
      // A project load is only logged.
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Project Loaded");
      break;
    case qv::KE_IP_ADDRESS_CHANGED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event IP Address Changed");
      auto* changed = dynamic_cast<const qv::IpAddressChangedData*>(data);
      // Placeholder addresses never move the domain.
      if (!changed || IsPlaceholderAddress(changed->address)) break;
      if (!intercom_initialised_) {
        // The pending retry would start the services a second time.
        if (late_initialize_intercom_()) KillTimer(ip_addr_retry_timer_, true);
        break;
      }
      const std::string& address = changed->address;
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Current Master Controller IP Address("
                                 << master_controller_ip_ << "), Proxy Server IP Address(" << proxy_server_ip_
                                 << ").");
      bool moved = false;
      if (master_controller_ip_ != address) {
        // The order matters: FreeSWITCH is disabled before it is killed, so it is not brought back
        // until the new address is stored.
        master_controller_ip_ = address;
        // FreeSWITCH restarts on the new address.
        enable_freeswitch_(false);
        kill_freeswitch_();
        enable_freeswitch_(true);
        LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Master Controller IP Address("
                                   << master_controller_ip_ << ") changed.");
        moved = true;
      }
      // At this point master_controller_ip_ equals |address| on both branches above, so the proxy
      // moves to the new address. SetSipProxyIP can still refuse it, for example a loopback
      // address, and leave proxy_server_ip_ unchanged.
      if (proxy_server_ip_ != address) {
        SetSipProxyIP(master_controller_ip_);
        LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Proxy Server IP Address(" << proxy_server_ip_
                                                                                         << ") determined.");
        moved = true;
      }
      // A single notification is sent, even when both the controller and the proxy moved.
      if (moved) notify_device_changed_();
      break;
    }
    default:
      break;
  }
}

void IntercomAgent::SetSipProxyIP(const std::string& address) {
  // A loopback address is refused before the format check. Placeholders and anything inet_pton
  // rejects are refused next, and in both cases proxy_server_ip_ is kept.
  if (address == kLoopbackAddress) {
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::SetSipProxyIP - Loop back ip address detected, Leaving ip address as "
                       << proxy_server_ip_);
    return;
  }
  if (IsPlaceholderAddress(address) || !IsDottedIpv4(address)) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::SetSipProxyIP - \""
                              << address << "\" is not an IPv4 address, Leaving ip address as "
                              << proxy_server_ip_);
    return;
  }
  DomainMove move(sip_devices_, groups_, external_devices_);
  auto remove = [this](qv::ID::Device id) { directory_->RemoveSipDevice(id); };
  // proxy_server_ip_ takes the new address only when change_proxy_ipaddress_ reports success. The
  // remove callback drops SIP devices from the directory as the move needs.
  if (move.change_proxy_ipaddress_(proxy_server_ip_, address, trunk_realm(), remove))
    proxy_server_ip_ = address;
  // device_proxy_changed_ calls this lambda with each proxy driver; every one gets
  // SET_SIP_PROXY_IP carrying the new address, sent to its proxy device id.
  move.device_proxy_changed_(address, [this, &address](qv::IIntercomProxy& driver) {
    auto message = CreateCommandMessageFromName("SET_SIP_PROXY_IP");
    message->AddParam("sipproxyip", "STRING", address);
    SendCommand(driver.GetProxyDeviceId(), message, nullptr, true);
  });
}

void IntercomAgent::update_intercomproxy_realm_(const std::string& realm) {
  // Every driver the host lists under the intercom proxy interface is collected, and DomainMove
  // gives each of them |realm|.
  std::vector<qv::IIntercomProxy*> drivers;
  for (void* instance : GetDriverManager().GetDrivers(qv::kIntercomProxyInterfaceId))
    drivers.push_back(static_cast<qv::IIntercomProxy*>(instance));
  DomainMove(sip_devices_, groups_, external_devices_).update_intercomproxy_realm_(drivers, realm);
}

void IntercomAgent::verify_proxy_ctlr_data_() {
  qv::Kestrin& host = qv::GetKestrin();
  qv::ID::Device id = host.GetControllerDeviceId();
  std::string name = DmGetDriverName(id);
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Master Controller Name("
                             << name << "), Id(" << id << ") & IPAddr(" << master_controller_ip_ << ")");
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Proxy Server Controller Name("
                             << proxy_ctlr_name_ << "), Id(" << proxy_ctlr_devid_ << ") & IPAddr("
                             << proxy_server_ip_ << ")");
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Controller ID: " << controller_id_);
  // The host's controller counts as known when its name is not "Unknown" and its id is nonzero.
  // Then the proxy controller fields take its name and id, and controller_id_ takes the document's
  // "uuid", or stays empty when there is no document.
  if (name != "Unknown" && id != 0) {
    proxy_ctlr_name_ = name;
    proxy_ctlr_prxid_ = id;
    proxy_ctlr_devid_ = id;
    qv::XmlNode::Ptr document = host.GetControllerDocument();
    controller_id_ = document ? document->GetChildData("uuid") : std::string();
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Controller ID: " << controller_id_);
    LOG4CPLUS_DEBUG(
        Log(), "IntercomAgent::verify_proxy_ctlr_data_ - Setting proxy controller data to kestrin values");
    if (proxy_server_ip_ != master_controller_ip_) {
      SetSipProxyIP(master_controller_ip_);
      LOG4CPLUS_DEBUG(Log(),
                      "IntercomAgent::verify_proxy_ctlr_data_ - IP Address changed, updating proxy "
                      "controller ip address");
    }
    return;
  }
  // Without a known controller, equal addresses keep the saved proxy controller fields. A
  // difference resets them to "NA" and 0 and moves the proxy to the master address.
  if (proxy_server_ip_ == master_controller_ip_) {
    LOG4CPLUS_DEBUG(Log(),
                    "IntercomAgent::verify_proxy_ctlr_data_ - IP Address unchanged, setting proxy controller "
                    "data to persistent values");
  } else {
    proxy_ctlr_name_ = "NA";
    proxy_ctlr_prxid_ = 0;
    proxy_ctlr_devid_ = 0;
    controller_id_.clear();
    SetSipProxyIP(master_controller_ip_);
    LOG4CPLUS_DEBUG(Log(),
                    "IntercomAgent::verify_proxy_ctlr_data_ - IP Address changed, setting proxy controller "
                    "data to general defaults");
  }
  // A zero timer id means none is armed, so repeated calls do not stack timers; the 60-second
  // timer is created only once.
  if (device_name_retry_timer_ == 0) device_name_retry_timer_ = AddTimer(60, qv::kSeconds, true);
  LOG4CPLUS_WARN(Log(),
                 "IntercomAgent::verify_proxy_ctlr_data_ - No controller device Id and/or Name found - "
                 "retrying in 60 seonds...");
}

IIntercomAgent::Reply IntercomAgent::OnReqGetProxyServer(const qv::ICmdMessage&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqGetProxyServer called.");
  auto reply = qv::CreateXmlNode("proxyServer");
  // The four fields read as they are stored, with no lookup of the controller.
  reply->AddChild("proxyType", proxy_type_);
  reply->AddChild("deviceId", proxy_ctlr_devid_);
  reply->AddChild("proxyId", proxy_ctlr_prxid_);
  reply->AddChild("deviceName", proxy_ctlr_name_);
  return reply;
}

void IntercomAgent::OnCmdSetProxyServer(const qv::ICmdMessage& message) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnCmdSetProxyServer");
  auto type = message.GetParamNumber("proxyType");
  auto device = static_cast<std::uint32_t>(message.GetParamNumber("deviceId"));
  auto proxy = static_cast<std::uint32_t>(message.GetParamNumber("proxyId"));
  std::string name = message.GetParamString("deviceName");
  // Any type other than FreeSwitch leaves everything as it was, FreeSWITCH included.
  if (type != kFreeSwitchProxy) {
    LOG4CPLUS_WARN(
        Log(), "IntercomAgent::OnCmdSetProxyServer - Unsupported proxy type, keeping previous configuration");
    return;
  }
  // FreeSWITCH is disabled before any change and enabled again on both paths below.
  enable_freeswitch_(false);
  // The same controller only corrects the type; the name, ids and address are left as they are.
  if (device == proxy_ctlr_devid_) {
    if (proxy_type_ != kFreeSwitchProxy) {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnCmdSetProxyServer - Changing Proxy Server type from "
                                 << ProxyTypeText(proxy_type_) << " to " << ProxyTypeText(kFreeSwitchProxy));
      proxy_type_ = kFreeSwitchProxy;
    }
    enable_freeswitch_(true);
    return;
  }
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnCmdSetProxyServer - Changing Proxy Server controller from "
                             << proxy_ctlr_name_ << " to " << name);
  proxy_type_ = kFreeSwitchProxy;
  proxy_ctlr_name_ = name;
  proxy_ctlr_devid_ = device;
  proxy_ctlr_prxid_ = proxy;
  std::string address = GetControllerIpaddr(GetDriverManager(), device);
  // A placeholder from the new controller's driver falls back to the current proxy address. If
  // that is a placeholder too, the master controller's address is used. Either way, the domain
  // moves only when the result differs from proxy_server_ip_.
  if (IsPlaceholderAddress(address))
    address = IsPlaceholderAddress(proxy_server_ip_) ? master_controller_ip_ : proxy_server_ip_;
  if (address != proxy_server_ip_) {
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnCmdSetProxyServer - Changing Proxy Server IP address from "
                               << proxy_server_ip_ << " to " << address);
    // Like every other move of the SIP domain, the drivers and mobile users follow.
    SetSipProxyIP(address);
  }
  enable_freeswitch_(true);
}

IIntercomAgent::Reply IntercomAgent::OnReqSetSipProxyIP(const qv::ICmdMessage& message) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqSetSipProxyIP called.");
  // The reply is "success" even when SetSipProxyIP refuses the address.
  SetSipProxyIP(message.GetParamString("address"));
  return qv::CreateXmlNode("success");
}

IIntercomAgent::Reply IntercomAgent::OnReqApplySIPProxyChanges(const qv::ICmdMessage&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqApplySIPProxyChanges called.");
  // FreeSWITCH is killed and enabled again to restart it; the reply is null.
  kill_freeswitch_();
  enable_freeswitch_(true);
  return nullptr;
}

}  // namespace qv_videointercom
