#pragma once
// A small home for the keepers' tests: panels and door stations behind fake
// drivers, mobile users mirroring their external devices, external devices and
// groups, built with the directory classes themselves.

#include <memory>
#include <string>
#include <vector>

#include "directory/SipIdentity.h"
#include "fsconfig/DocumentSources.h"
#include "support/Fakes.h"

namespace fsconfig_test {

using namespace qv_videointercom;

// A driver with the two flags that keep a device out of group calls.
struct Panel : qv_videointercom::testing::FakeIntercomProxy {
  using FakeIntercomProxy::FakeIntercomProxy;
  int GetFurtherValue(int index) const override {
    if (index == 1) return first;
    if (index == 2) return second;
    return FakeIntercomProxy::GetFurtherValue(index);
  }
  int first = 0;
  int second = 0;
};

class Home {
 public:
  explicit Home(std::string proxyIp = "192.168.1.20") : proxy(std::move(proxyIp)) {}
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  // A touch panel (the device flag set) or, with |doorStation|, a door
  // station; returns its driver for further changes.
  Panel& AddPanel(qv::ID::Device id, const std::string& user, const std::string& displayName,
                  bool doorStation = false, const std::string& secret = "secret") {
    auto panel = std::make_unique<Panel>(id, user, secret);
    panel->displayName = displayName;
    panel->doorStation = doorStation;
    panel->deviceFlag = !doorStation;
    auto device = std::make_shared<SipDevice>(panel.get());
    device->UpdateSipInfo(proxy, "realm");
    devices.Add(device);
    panels_.push_back(std::move(panel));
    return *panels_.back();
  }

  // A mobile user: its external device and the SIP device mirroring it.
  SharedExSipDevice AddMobile(const std::string& callerId, const std::string& email,
                              const std::string& secret = "m0bile") {
    ExternalDeviceFields fields;
    fields.callerId = callerId;
    fields.sipAOR = MobileAddressOfRecord(email, proxy);
    fields.password = secret;
    fields.email = email;
    fields.isMobileUser = true;
    auto external = std::make_shared<ExternalSipDevice>(0, fields);
    exdevices.Add(external);
    auto mirror = std::make_shared<SipDevice>(exdevices, external->Id());
    mirror->UpdateSipInfo(proxy, "realm");
    devices.Add(mirror);
    return external;
  }

  // A device of another controller, or any SIP endpoint without a driver.
  SharedExSipDevice AddExternal(const std::string& callerId, const std::string& sipAor,
                                bool doorStation = false, bool mobile = false) {
    ExternalDeviceFields fields;
    fields.callerId = callerId;
    fields.sipAOR = sipAor;
    fields.isDoorStation = doorStation;
    fields.isMobileUser = mobile;
    fields.email = mobile ? callerId + "@example.com" : std::string();
    auto external = std::make_shared<ExternalSipDevice>(0, fields);
    exdevices.Add(external);
    return external;
  }

  IntercomGroup::Ptr AddGroup(const std::string& name, const std::vector<qv::ID::Device>& members,
                              bool hunt = false) {
    auto group = groups.Create(name, proxy);
    for (qv::ID::Device id : members) groups.AddMember(name, id, devices);
    if (hunt) groups.SetRingType(name, "HUNT");
    return group;
  }

  qv::ID::Device IdOf(const SharedExSipDevice& external) const { return external->Id(); }

  DocumentSources Sources() const {
    DocumentSources sources(devices, exdevices, groups);
    sources.proxyAddress = proxy;
    sources.strictSecurity = strict;
    sources.controllerId = controllerId;
    sources.commserver = commserver;
    sources.settings = settings;
    return sources;
  }

  std::string proxy;
  bool strict = false;
  std::string controllerId = "c0ffee00-1234";
  CommserverView commserver;
  DocumentSettings settings;
  SipDeviceList devices;
  ExternalDeviceList exdevices;
  GroupTable groups;

 private:
  std::vector<std::unique_ptr<Panel>> panels_;
};

}  // namespace fsconfig_test
