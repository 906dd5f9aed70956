#include "directory/DomainMove.h"

#include <memory>

#include <gtest/gtest.h>

#include "directory/SipIdentity.h"
#include "support/Fakes.h"

namespace qv_videointercom {
namespace {

using testing::FakeIntercomProxy;
using Strings = std::vector<std::string>;
using Ids = std::vector<qv::ID::Device>;

// A home at 10.0.0.1: two panels, a mobile user's mirror and a group
// holding the first panel.
class directory_DomainMove : public ::testing::Test {
 protected:
  void SetUp() override {
    Driver(1, "p1");
    Driver(2, "p2");
    mobile = ExternalSipDevice::NewMobileUser("Ann", "ann@example.com", kOld);
    ASSERT_TRUE(exdevices.Add(mobile));
    ASSERT_TRUE(devices.Add(std::make_shared<SipDevice>(exdevices, mobile->Id())));
    devices.UpdateSipInfo(kOld, "realm");
    group = groups.Create("Upstairs", kOld);
    // The group holds its own copy of device 1, so members are checked apart from the device list.
    ASSERT_EQ(groups.AddMember("Upstairs", 1, devices), GroupTable::MemberAdd::kAdded);
  }

  FakeIntercomProxy* Driver(qv::ID::Device id, const std::string& user) {
    // Each fake gets the secret "pw" plus its user name, so the tests can recompute the expected
    // password hash.
    drivers.push_back(std::make_unique<FakeIntercomProxy>(id, user, "pw" + user));
    devices.Add(std::make_shared<SipDevice>(drivers.back().get()));
    return drivers.back().get();
  }

  // The whole move as the agent makes it; returns the drivers told.
  Ids MoveTo(const std::string& address, const std::string& from = kOld) {
    Ids told;
    DomainMove move(devices, groups, exdevices);
    // The removal callback both records the id and takes the device out of devices. The returned
    // flag says whether any record changed.
    moved = move.ChangeProxyAddress(from, address, "trunk", [this](qv::ID::Device id) {
      removed.push_back(id);
      devices.Remove(id);
    });
    // The domain goes to every driver even when nothing moved, as the next test shows.
    move.TellDevicesTheDomain(address,
                              [&told](qv::IIntercomProxy& d) { told.push_back(d.GetProxyDeviceId()); });
    return told;
  }

  Strings Keys() const {
    Strings keys;
    for (const auto& d : devices.Devices()) keys.push_back(d->Key());
    return keys;
  }

  static constexpr const char* kOld = "10.0.0.1";
  IdCounter ids{kExternalIdBase, kNoDeviceId - 1};
  ExternalDeviceList exdevices{ids};
  std::vector<std::unique_ptr<FakeIntercomProxy>> drivers;
  SipDeviceList devices;
  GroupTable groups;
  IntercomGroup::Ptr group;
  SharedExSipDevice mobile;
  bool moved = false;
  Ids removed;
};

TEST_F(directory_DomainMove, MovesEveryRecordAndTellsEveryDriver) {
  EXPECT_EQ(MoveTo("10.0.0.2"), (Ids{1, 2}));
  EXPECT_TRUE(moved);
  EXPECT_EQ(Keys(), (Strings{"p1@10.0.0.2", "p2@10.0.0.2", "ann.example.com@10.0.0.2"}));
  for (const auto& d : devices.Devices()) {
    // The stored password is the HA1 of user, new domain and secret. It is recomputed because the
    // domain is one of its inputs.
    EXPECT_EQ(d->Password(), ComputeHa1(d->SipUser(), "10.0.0.2", d->SipSecret())) << d->Key();
    EXPECT_EQ(d->Realm(), "realm") << d->Key();  // a realm of its own stays
  }
  EXPECT_EQ(group->Domain(), "10.0.0.2");
  ASSERT_EQ(group->Members().size(), 1u);
  EXPECT_EQ(group->Members().front()->Key(), "p1@10.0.0.2");
  EXPECT_EQ(group->Members().front()->Password(), devices.FindById(1)->Password());
  // Unlike the device itself, the member copy ends up with the trunk realm passed to the move.
  EXPECT_EQ(group->Members().front()->Realm(), "trunk");
  EXPECT_EQ(mobile->SipAor(), "ann.example.com@10.0.0.2");
  EXPECT_TRUE(removed.empty());
}

// Moving to the current address changes no key or password and returns false, yet both drivers are
// still told.
TEST_F(directory_DomainMove, TheSameAddressTouchesNoRecordButStillTellsTheDrivers) {
  const std::string password = devices.FindById(1)->Password();
  EXPECT_EQ(MoveTo(kOld), (Ids{1, 2}));
  EXPECT_FALSE(moved);
  EXPECT_EQ(Keys(), (Strings{"p1@10.0.0.1", "p2@10.0.0.1", "ann.example.com@10.0.0.1"}));
  EXPECT_EQ(devices.FindById(1)->Password(), password);
}

// 10.0.0.1 is a prefix of 10.0.0.12: rewriting text inside keys would
// corrupt them on the way back.
TEST_F(directory_DomainMove, AnAddressThatMerelyContainsTheOldOneIsNotCorrupted) {
  MoveTo("10.0.0.12");
  MoveTo("10.0.0.1", "10.0.0.12");
  EXPECT_EQ(Keys(), (Strings{"p1@10.0.0.1", "p2@10.0.0.1", "ann.example.com@10.0.0.1"}));
  EXPECT_EQ(group->Members().front()->Key(), "p1@10.0.0.1");
}

// Only records holding the old address or none are rewritten by the move
// itself; the drivers' update afterwards gives every device the new domain.
TEST_F(directory_DomainMove, OnlyStaleRecordsAreRewritten) {
  struct Case {
    const char* domain;
    const char* realm;
    const char* domainAfter;
    const char* realmAfter;
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2"},
      {"0.0.0.0", "0.0.0.0", "10.0.0.2", "10.0.0.2"},
      {"10.9.9.9", "0.0.0.0", "10.9.9.9", "10.0.0.2"},
      {"10.9.9.9", "own", "10.9.9.9", "own"},
  };
  for (const auto& c : cases) {
    SharedSipDevice panel = devices.FindById(2);
    panel->UpdateSipInfo(c.domain, c.realm);
    group->SetDomain(c.domain);
    // A null removal callback is accepted here because no device lacks a domain.
    DomainMove(devices, groups, exdevices).ChangeProxyAddress(kOld, "10.0.0.2", "trunk", nullptr);
    EXPECT_EQ(panel->Domain(), c.domainAfter) << c.domain;
    EXPECT_EQ(panel->Key(), std::string("p2@") + c.domainAfter) << c.domain;
    EXPECT_EQ(panel->Realm(), c.realmAfter) << c.domain;
    EXPECT_EQ(group->Domain(), c.domainAfter) << c.domain;
    // This puts every device back at the old address with realm "realm" before the next case.
    devices.UpdateSipInfo(kOld, "realm");
  }
}

// The admin with an empty domain, keyed "admin@", goes to the removal callback. It is gone before
// the drivers are told, so only 1 and 2 are reported.
TEST_F(directory_DomainMove, AnAdminWithoutDomainIsRemovedFirst) {
  Driver(9, "admin");
  devices.FindById(9)->UpdateSipInfo("", "realm");
  ASSERT_EQ(devices.FindById(9)->Key(), "admin@");
  EXPECT_EQ(MoveTo("10.0.0.2"), (Ids{1, 2}));
  EXPECT_EQ(removed, (Ids{9}));
  EXPECT_EQ(Keys(), (Strings{"p1@10.0.0.2", "p2@10.0.0.2", "ann.example.com@10.0.0.2"}));
}

// UpdateRealm sets the realm on each listed driver and on that driver's device, and the null entry
// is skipped. A driver with no device still gets the realm, and device 1, not listed, keeps its
// own.
TEST_F(directory_DomainMove, TheTrunkRealmReachesDevicesAndDrivers) {
  auto stranger = std::make_unique<FakeIntercomProxy>(50, "nobody");  // a driver without a device
  DomainMove(devices, groups, exdevices)
      .UpdateRealm({drivers[1].get(), stranger.get(), nullptr}, "sip.example.com:5060");
  EXPECT_EQ(devices.FindById(2)->Realm(), "sip.example.com:5060");
  EXPECT_EQ(devices.FindById(1)->Realm(), "realm");
  EXPECT_EQ(drivers[1]->realm, "sip.example.com:5060");
  EXPECT_EQ(stranger->realm, "sip.example.com:5060");
}

}  // namespace
}  // namespace qv_videointercom
