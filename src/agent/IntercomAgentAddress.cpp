// The SIP domain follows the controller: its address, the proxy controller
// the installer picked, and host system events.

#include <arpa/inet.h>

#include "agent/Addresses.h"
#include "agent/IntercomAgent.h"
#include "kestrin/Log.h"
#include "kestrin/interfaces/IControllerDriver.h"
#include "remote/CommserverManager.h"

namespace qv_videointercom {
namespace {

constexpr int kFreeSwitchProxy = 1;

bool IsDottedIpv4(const std::string& address) {
  in_addr parsed;
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// A record still holding the old address or no address at all.
bool Stale(const std::string& value, const std::string& oldAddress) {
  return value == oldAddress || value == kNoAddress;
}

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

void IntercomAgent::OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData* data) {
  if (!data) return;
  switch (response.GetEvent()) {
    case qv::KE_ITEM_REMOVED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Item Removed");
      auto* removed = dynamic_cast<const qv::ItemRemovedData*>(data);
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
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Project Loaded");
      break;
    case qv::KE_IP_ADDRESS_CHANGED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event IP Address Changed");
      auto* changed = dynamic_cast<const qv::IpAddressChangedData*>(data);
      if (!changed || IsPlaceholderAddress(changed->address)) break;
      if (intercom_initialised_) {
        if (on_ipaddr_changed_(changed->address)) notify_device_changed_();
      } else if (late_initialize_intercom_()) {
        // The pending retry would start the services a second time.
        KillTimer(ip_addr_retry_timer_, true);
      }
      break;
    }
    default:
      break;
  }
}

bool IntercomAgent::on_ipaddr_changed_(const std::string& address) {
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::on_ipaddr_changed_ - Current Master Controller IP Address("
                             << master_controller_ip_ << ").");
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::on_ipaddr_changed_ - Current Proxy Server IP Address("
                             << proxy_server_ip_ << ").");
  bool changed = false;
  if (master_controller_ip_ != address) {
    master_controller_ip_ = address;
    // FreeSWITCH restarts on the new address.
    enable_freeswitch_(false);
    kill_freeswitch_();
    enable_freeswitch_(true);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::on_ipaddr_changed_ - Master Controller IP Address("
                               << master_controller_ip_ << ") changed.");
    changed = true;
  }
  if (proxy_server_ip_ == address) return changed;
  SetSipProxyIP(master_controller_ip_);
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::on_ipaddr_changed_ - Proxy Server IP Address(" << proxy_server_ip_
                                                                                        << ") determined.");
  return true;
}

void IntercomAgent::SetSipProxyIP(const std::string& address) {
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
  change_proxy_ipaddress_(address);
  device_proxy_changed_(address);
}

void IntercomAgent::change_proxy_ipaddress_(const std::string& address) {
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::change_proxy_ipaddress_ - Evaluating ip address change from "
                             << proxy_server_ip_ << " to " << address);
  if (proxy_server_ip_ == address) {
    LOG4CPLUS_DEBUG(Log(),
                    "IntercomAgent::change_proxy_ipaddress_ - Leaving ip address as " << proxy_server_ip_);
    return;
  }
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::change_proxy_ipaddress_ - Updating ip address to " << address);
  std::string old = proxy_server_ip_;
  change_device_ips_(old, address);
  change_group_ips_(old, address);
  proxy_server_ip_ = address;
}

void IntercomAgent::change_device_ips_(const std::string& oldAddress, const std::string& newAddress) {
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::change_device_ips_ - Cleaning up devices using ip address " << oldAddress);
  if (SharedSipDevice admin = sip_devices_.FindByKey("admin@")) directory_->RemoveSipDevice(admin->Id());
  for (const SharedSipDevice& device : sip_devices_.Devices()) {
    std::string realm = Stale(device->Realm(), oldAddress) ? newAddress : device->Realm();
    if (!Stale(device->Domain(), oldAddress)) {
      device->SetRealm(realm);
      continue;
    }
    // The key is rebuilt from the user and the new domain, and the digest
    // recomputed for it: rewriting text inside the old key would corrupt
    // keys that merely contain the old address.
    std::string before = device->Key();
    device->UpdateSipInfo(newAddress, realm);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::change_device_ips_ - Device key old value " << before);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::change_device_ips_ - Device key new value " << device->Key());
  }
}

void IntercomAgent::change_group_ips_(const std::string& oldAddress, const std::string& newAddress) {
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::change_group_ips_ - Cleaning up groups using ip address " << oldAddress);
  for (const IntercomGroup::Ptr& group : groups_.Groups()) {
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::change_group_ips_ - Group AOR old value " << group->SipAor());
    if (Stale(group->Domain(), oldAddress)) group->SetDomain(newAddress);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::change_group_ips_ - Group AOR new value " << group->SipAor());
    std::vector<SharedSipDevice> members = group->Members();
    for (const SharedSipDevice& member : members) {
      LOG4CPLUS_DEBUG(Log(),
                      "IntercomAgent::change_group_ips_ - Group device key old value " << member->Key());
      if (Stale(member->Domain(), oldAddress)) member->UpdateSipInfo(newAddress, trunk_realm());
      LOG4CPLUS_DEBUG(Log(),
                      "IntercomAgent::change_group_ips_ - Group device key new value " << member->Key());
    }
    group->SetMembers(std::move(members));
  }
}

void IntercomAgent::device_proxy_changed_(const std::string& address) {
  LOG4CPLUS_DEBUG(
      Log(),
      "IntercomAgent::device_proxy_changed_ - Notifying devices that proxy ip has changed to " << address);
  for (const SharedSipDevice& device : sip_devices_.Devices()) {
    device->UpdateSipInfo(address, device->Realm());
    qv::IIntercomProxy* driver = device->Driver();
    if (!driver) continue;
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::device_proxy_changed_ - Notifying device "
                               << driver->GetProxyName() << "(" << driver->GetProxyDeviceId()
                               << ") that proxy ip has changed");
    auto message = CreateCommandMessageFromName("SET_SIP_PROXY_IP");
    message->AddParam("sipproxyip", "STRING", address);
    SendCommand(driver->GetProxyDeviceId(), message, nullptr, true);
  }
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::device_proxy_changed_ - Updating mobile device domains to use " << address);
  for (const SharedExSipDevice& external : external_devices_.Devices()) {
    if (!external->IsMobileUser()) continue;
    ExternalDeviceFields fields = external->Fields();
    fields.sipAOR = external->SipUser() + "@" + address;
    external->SetFields(fields);
  }
}

void IntercomAgent::update_intercomproxy_realm_(const std::string& realm) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::update_intercomproxy_realm_ called.");
  for (void* instance : GetDriverManager().GetDrivers(qv::kIntercomProxyInterfaceId)) {
    auto* driver = static_cast<qv::IIntercomProxy*>(instance);
    if (SharedSipDevice device = sip_devices_.FindByDriverDeviceId(driver->GetProxyDeviceId())) {
      device->SetRealm(realm);
    }
    driver->SetRealm(realm);
  }
}

std::string IntercomAgent::get_controller_ipaddr_(qv::ID::Device device) {
  std::string address = kNoAddress;
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::get_controller_ipaddr_ - Attempting to retrieve IP address for controller ("
                      << device << ")...");
  void* instance = nullptr;
  if (GetDriverManager().GetInterface(device, qv::kControllerInterfaceId, &instance) < 0 || !instance) {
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
  if (device_name_retry_timer_ == 0) device_name_retry_timer_ = AddTimer(60, qv::kSeconds, true);
  LOG4CPLUS_WARN(Log(),
                 "IntercomAgent::verify_proxy_ctlr_data_ - No controller device Id and/or Name found - "
                 "retrying in 60 seonds...");
}

IIntercomAgent::Reply IntercomAgent::OnReqGetProxyServer(const qv::ICmdMessage&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqGetProxyServer called.");
  auto reply = qv::CreateXmlNode("proxyServer");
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
  if (type != kFreeSwitchProxy) {
    LOG4CPLUS_WARN(
        Log(), "IntercomAgent::OnCmdSetProxyServer - Unsupported proxy type, keeping previous configuration");
    return;
  }
  enable_freeswitch_(false);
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
  std::string address = get_controller_ipaddr_(device);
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
  SetSipProxyIP(message.GetParamString("address"));
  return qv::CreateXmlNode("success");
}

IIntercomAgent::Reply IntercomAgent::OnReqApplySIPProxyChanges(const qv::ICmdMessage&) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnReqApplySIPProxyChanges called.");
  kill_freeswitch_();
  enable_freeswitch_(true);
  return nullptr;
}

}  // namespace qv_videointercom
