/*
 * Rewrites the proxy address held by SIP devices, groups, group members and mobile users when the
 * proxy moves. ChangeProxyAddress is the entry point: it does nothing for equal addresses,
 * otherwise it runs the device pass and then the group pass, each of which uses Stale to pick the
 * records still naming the old address or the unset one. TellDevicesTheDomain forces the new
 * domain onto every device and hands each driver to the caller's callback, and UpdateRealm pushes
 * one realm to drivers and their matching devices. The object holds references to the containers
 * it edits, so they must outlive it.
 */
#include "directory/DomainMove.h"

#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// A record with this domain or realm has none yet.
constexpr const char* kNoAddress = "0.0.0.0";

// A record still holding the old address or no address at all.
bool Stale(const std::string& value, const std::string& oldAddress) {
  // The unset address counts as stale, so records that never had a domain or realm move to the new
  // address along with those on the old one.
  return value == oldAddress || value == kNoAddress;
}

}  // namespace

bool DomainMove::ChangeProxyAddress(const std::string& oldAddress, const std::string& address,
                                    const std::string& realm, const RemoveDevice& remove) {
  LOG4CPLUS_DEBUG(Log(), "DomainMove::ChangeProxyAddress - Evaluating ip address change from "
                             << oldAddress << " to " << address);
  // Equal addresses end the call before anything is touched, including the admin removal.
  if (oldAddress == address) {
    LOG4CPLUS_DEBUG(Log(), "DomainMove::ChangeProxyAddress - Leaving ip address as " << oldAddress);
    return false;
  }
  LOG4CPLUS_DEBUG(Log(), "DomainMove::ChangeProxyAddress - Updating ip address to " << address);
  ChangeDeviceAddresses(oldAddress, address, remove);
  ChangeGroupAddresses(oldAddress, address, realm);
  return true;
}

void DomainMove::ChangeDeviceAddresses(const std::string& oldAddress, const std::string& newAddress,
                                       const RemoveDevice& remove) {
  LOG4CPLUS_DEBUG(Log(),
                  "DomainMove::ChangeDeviceAddresses - Cleaning up devices using ip address " << oldAddress);
  // The admin device keyed with an empty domain is removed before the loop walks the list; when
  // |remove| is empty it stays.
  SharedSipDevice admin = devices_.FindByKey(std::string(kAdminUser) + "@");
  if (admin && remove) remove(admin->Id());
  for (const SharedSipDevice& device : devices_.Devices()) {
    const std::string realm = Stale(device->Realm(), oldAddress) ? newAddress : device->Realm();
    // A device on another domain keeps its key and only takes the realm.
    if (!Stale(device->Domain(), oldAddress)) {
      device->SetRealm(realm);
      continue;
    }
    // The key is rebuilt from the user and the new domain, and the digest
    // recomputed for it: rewriting text inside the old key would corrupt
    // keys that merely contain the old address.
    const std::string before = device->Key();
    device->UpdateSipInfo(newAddress, realm);
    LOG4CPLUS_DEBUG(Log(), "DomainMove::ChangeDeviceAddresses - Device key old value " << before);
    LOG4CPLUS_DEBUG(Log(), "DomainMove::ChangeDeviceAddresses - Device key new value " << device->Key());
  }
}

void DomainMove::ChangeGroupAddresses(const std::string& oldAddress, const std::string& newAddress,
                                      const std::string& realm) {
  LOG4CPLUS_DEBUG(Log(),
                  "DomainMove::ChangeGroupAddresses - Cleaning up groups using ip address " << oldAddress);
  for (const IntercomGroup::Ptr& group : groups_.Groups()) {
    LOG4CPLUS_DEBUG(Log(), "DomainMove::ChangeGroupAddresses - Group AOR old value " << group->SipAor());
    if (Stale(group->Domain(), oldAddress)) group->SetDomain(newAddress);
    LOG4CPLUS_DEBUG(Log(), "DomainMove::ChangeGroupAddresses - Group AOR new value " << group->SipAor());
    // Members are edited on a copy that is handed back through SetMembers; unlike the device pass,
    // they take the caller's |realm| rather than one derived from their own.
    std::vector<SharedSipDevice> members = group->Members();
    for (const SharedSipDevice& member : members) {
      LOG4CPLUS_DEBUG(Log(),
                      "DomainMove::ChangeGroupAddresses - Group device key old value " << member->Key());
      if (Stale(member->Domain(), oldAddress)) member->UpdateSipInfo(newAddress, realm);
      LOG4CPLUS_DEBUG(Log(),
                      "DomainMove::ChangeGroupAddresses - Group device key new value " << member->Key());
    }
    group->SetMembers(std::move(members));
  }
}

void DomainMove::TellDevicesTheDomain(const std::string& address, const TellDriver& tell) {
  LOG4CPLUS_DEBUG(
      Log(), "DomainMove::TellDevicesTheDomain - Notifying devices that proxy ip has changed to " << address);
  for (const SharedSipDevice& device : devices_.Devices()) {
    // Every device is rewritten whatever its current domain, keeping its realm, even when it has
    // no driver to tell.
    device->UpdateSipInfo(address, device->Realm());
    qv::IIntercomProxy* driver = device->Driver();
    if (!driver) continue;
    LOG4CPLUS_DEBUG(Log(), "DomainMove::TellDevicesTheDomain - Notifying device "
                               << driver->GetProxyName() << "(" << driver->GetProxyDeviceId()
                               << ") that proxy ip has changed");
    tell(*driver);
  }
  LOG4CPLUS_DEBUG(Log(),
                  "DomainMove::TellDevicesTheDomain - Updating mobile device domains to use " << address);
  external_devices_.MoveMobileUsersTo(address);
}

void DomainMove::UpdateRealm(const std::vector<qv::IIntercomProxy*>& drivers, const std::string& realm) {
  LOG4CPLUS_TRACE(Log(), "DomainMove::UpdateRealm called.");
  for (qv::IIntercomProxy* driver : drivers) {
    if (!driver) continue;
    // A driver with no matching device still gets the realm; null entries are skipped.
    if (SharedSipDevice device = devices_.FindByDriverDeviceId(driver->GetProxyDeviceId())) {
      device->SetRealm(realm);
    }
    driver->SetRealm(realm);
  }
}

}  // namespace qv_videointercom
