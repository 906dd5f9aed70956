#include "directory/DomainMove.h"

#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// A record with this domain or realm has none yet.
constexpr const char* kNoAddress = "0.0.0.0";

// A record still holding the old address or no address at all.
bool Stale(const std::string& value, const std::string& oldAddress) {
  return value == oldAddress || value == kNoAddress;
}

}  // namespace

bool DomainMove::change_proxy_ipaddress_(const std::string& oldAddress, const std::string& address,
                                         const std::string& realm, const RemoveDevice& remove) {
  LOG4CPLUS_DEBUG(Log(), "DomainMove::change_proxy_ipaddress_ - Evaluating ip address change from "
                             << oldAddress << " to " << address);
  if (oldAddress == address) {
    LOG4CPLUS_DEBUG(Log(), "DomainMove::change_proxy_ipaddress_ - Leaving ip address as " << oldAddress);
    return false;
  }
  LOG4CPLUS_DEBUG(Log(), "DomainMove::change_proxy_ipaddress_ - Updating ip address to " << address);
  change_device_ips_(oldAddress, address, remove);
  change_group_ips_(oldAddress, address, realm);
  return true;
}

void DomainMove::change_device_ips_(const std::string& oldAddress, const std::string& newAddress,
                                    const RemoveDevice& remove) {
  LOG4CPLUS_DEBUG(Log(),
                  "DomainMove::change_device_ips_ - Cleaning up devices using ip address " << oldAddress);
  SharedSipDevice admin = devices_.FindByKey(std::string(kAdminUser) + "@");
  if (admin && remove) remove(admin->Id());
  for (const SharedSipDevice& device : devices_.Devices()) {
    const std::string realm = Stale(device->Realm(), oldAddress) ? newAddress : device->Realm();
    if (!Stale(device->Domain(), oldAddress)) {
      device->SetRealm(realm);
      continue;
    }
    // The key is rebuilt from the user and the new domain, and the digest
    // recomputed for it: rewriting text inside the old key would corrupt
    // keys that merely contain the old address.
    const std::string before = device->Key();
    device->UpdateSipInfo(newAddress, realm);
    LOG4CPLUS_DEBUG(Log(), "DomainMove::change_device_ips_ - Device key old value " << before);
    LOG4CPLUS_DEBUG(Log(), "DomainMove::change_device_ips_ - Device key new value " << device->Key());
  }
}

void DomainMove::change_group_ips_(const std::string& oldAddress, const std::string& newAddress,
                                   const std::string& realm) {
  LOG4CPLUS_DEBUG(Log(),
                  "DomainMove::change_group_ips_ - Cleaning up groups using ip address " << oldAddress);
  for (const IntercomGroup::Ptr& group : groups_.Groups()) {
    LOG4CPLUS_DEBUG(Log(), "DomainMove::change_group_ips_ - Group AOR old value " << group->SipAor());
    if (Stale(group->Domain(), oldAddress)) group->SetDomain(newAddress);
    LOG4CPLUS_DEBUG(Log(), "DomainMove::change_group_ips_ - Group AOR new value " << group->SipAor());
    std::vector<SharedSipDevice> members = group->Members();
    for (const SharedSipDevice& member : members) {
      LOG4CPLUS_DEBUG(Log(), "DomainMove::change_group_ips_ - Group device key old value " << member->Key());
      if (Stale(member->Domain(), oldAddress)) member->UpdateSipInfo(newAddress, realm);
      LOG4CPLUS_DEBUG(Log(), "DomainMove::change_group_ips_ - Group device key new value " << member->Key());
    }
    group->SetMembers(std::move(members));
  }
}

void DomainMove::device_proxy_changed_(const std::string& address, const TellDriver& tell) {
  LOG4CPLUS_DEBUG(Log(), "DomainMove::device_proxy_changed_ - Notifying devices that proxy ip has changed to "
                             << address);
  for (const SharedSipDevice& device : devices_.Devices()) {
    device->UpdateSipInfo(address, device->Realm());
    qv::IIntercomProxy* driver = device->Driver();
    if (!driver) continue;
    LOG4CPLUS_DEBUG(Log(), "DomainMove::device_proxy_changed_ - Notifying device "
                               << driver->GetProxyName() << "(" << driver->GetProxyDeviceId()
                               << ") that proxy ip has changed");
    tell(*driver);
  }
  LOG4CPLUS_DEBUG(Log(),
                  "DomainMove::device_proxy_changed_ - Updating mobile device domains to use " << address);
  external_devices_.MoveMobileUsersTo(address);
}

void DomainMove::update_intercomproxy_realm_(const std::vector<qv::IIntercomProxy*>& drivers,
                                             const std::string& realm) {
  LOG4CPLUS_TRACE(Log(), "DomainMove::update_intercomproxy_realm_ called.");
  for (qv::IIntercomProxy* driver : drivers) {
    if (!driver) continue;
    if (SharedSipDevice device = devices_.FindByDriverDeviceId(driver->GetProxyDeviceId())) {
      device->SetRealm(realm);
    }
    driver->SetRealm(realm);
  }
}

}  // namespace qv_videointercom
