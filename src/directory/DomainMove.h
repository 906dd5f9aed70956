#pragma once
// Moves the directory's endpoints to a new SIP domain: the proxy server
// address that every key, address of record and password digest names.

#include <functional>
#include <string>
#include <vector>

#include "directory/ExternalDeviceList.h"
#include "directory/GroupTable.h"
#include "directory/SipDeviceList.h"
#include "kestrin/interfaces/IIntercomProxy.h"

namespace qv_videointercom {

class DomainMove {
 public:
  // Removes a device together with what refers to it and announces it.
  using RemoveDevice = std::function<void(qv::ID::Device id)>;
  // Tells a driver the new proxy address.
  using TellDriver = std::function<void(qv::IIntercomProxy& driver)>;

  DomainMove(SipDeviceList& devices, GroupTable& groups, ExternalDeviceList& externalDevices)
      : devices_(devices), groups_(groups), external_devices_(externalDevices) {}

  // The records that hold |oldAddress| or no address at all take |address|;
  // group members take |realm| with it. False, with nothing touched, when
  // the addresses are equal.
  bool ChangeProxyAddress(const std::string& oldAddress, const std::string& address, const std::string& realm,
                          const RemoveDevice& remove);
  // A stray "admin@" device (no domain at all) is removed first.
  void ChangeDeviceAddresses(const std::string& oldAddress, const std::string& newAddress,
                             const RemoveDevice& remove);
  void ChangeGroupAddresses(const std::string& oldAddress, const std::string& newAddress,
                            const std::string& realm);
  // Every device takes |address| as its domain and every driver is told;
  // mobile users are reached there too.
  void TellDevicesTheDomain(const std::string& address, const TellDriver& tell);
  // The cloud trunk's realm for every device of |drivers| and the drivers.
  void UpdateRealm(const std::vector<qv::IIntercomProxy*>& drivers, const std::string& realm);

 private:
  SipDeviceList& devices_;
  GroupTable& groups_;
  ExternalDeviceList& external_devices_;
};

}  // namespace qv_videointercom
