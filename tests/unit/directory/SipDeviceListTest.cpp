/*
 * Tests SipDeviceList with three panels over fake drivers that have ids 1 to 3 and users p1 to p3,
 * set to domain 10.0.0.1. The tests cover what Add refuses, how Reorder applies a saved XML order,
 * lookups by key, driver id and index, how a domain change reaches every device, and what counts
 * as an indoor panel.
 */
#include "directory/SipDeviceList.h"

#include <memory>

#include <gtest/gtest.h>

#include "directory/ExternalDeviceList.h"
#include "directory/ReproUser.h"
#include "directory/SipIdentity.h"
#include "support/Fakes.h"
#include "support/LogCapture.h"

namespace qv_videointercom {
namespace {

using testing::FakeIntercomProxy;
using testing::LogCapture;

class directory_SipDeviceList : public ::testing::Test {
 protected:
  // Drivers live behind unique_ptr, so their addresses stay fixed when the vector grows; each
  // SipDevice keeps a raw pointer to one.
  void SetUp() override {
    for (qv::ID::Device id : {1u, 2u, 3u}) {
      drivers.push_back(std::make_unique<FakeIntercomProxy>(id, "p" + std::to_string(id)));
      ASSERT_TRUE(list.Add(std::make_shared<SipDevice>(drivers.back().get())));
    }
    list.UpdateSipInfo("10.0.0.1", "realm");
  }

  std::vector<qv::ID::Device> Order() const {
    std::vector<qv::ID::Device> ids;
    for (const auto& d : list.Devices()) ids.push_back(d->Id());
    return ids;
  }

  std::vector<std::unique_ptr<FakeIntercomProxy>> drivers;
  SipDeviceList list;
};

TEST_F(directory_SipDeviceList, RefusesDevicesWithoutSourceAndRepeatedIds) {
  LogCapture log;
  qv::CmdMessage message("addUser");
  message.AddParam("user", "STRING", "repro");
  EXPECT_FALSE(list.Add(nullptr));
  // A ReproUser is refused like a null device; together with the repeated id 2, that is three
  // refusals and three warnings.
  EXPECT_FALSE(list.Add(std::make_shared<ReproUser>(message, "10.0.0.1", "")));
  FakeIntercomProxy again(2, "p2-again");
  EXPECT_FALSE(list.Add(std::make_shared<SipDevice>(&again)));
  EXPECT_EQ(log.Warnings().size(), 3u);

  ExternalDeviceList exdevices;
  // A mirror is accepted even though this empty external list has no device 101001. It goes after
  // the panels.
  EXPECT_TRUE(list.Add(std::make_shared<SipDevice>(exdevices, 101001)));
  EXPECT_EQ(Order(), (std::vector<qv::ID::Device>{1, 2, 3, 101001}));
}

TEST_F(directory_SipDeviceList, ReorderPutsTheNamedDevicesFirstAndKeepsTheRestAfterThem) {
  using Ids = std::vector<qv::ID::Device>;
  struct Case {
    const char* saved;
    Ids order;
  };
  const Case cases[] = {
      {"<devices><device><deviceId>3</deviceId></device><device><deviceId>1</deviceId></device>"
       "<device><deviceId>2</deviceId></device></devices>",
       {3, 1, 2}},
      // Unknown ids and other elements are passed over.
      {"<devices><device><deviceId>3</deviceId></device><device><deviceId>99</deviceId></device>"
       "<other><deviceId>2</deviceId></other><device><deviceId>1</deviceId></device>"
       "<device><deviceId>2</deviceId></device></devices>",
       {3, 1, 2}},
      // A device the order lacks (a mirror it lost, a device new since) follows.
      {"<devices><device><deviceId>3</deviceId></device><device><deviceId>1</deviceId></device></devices>",
       {3, 1, 2}},
      {"<devices><device><deviceId>2</deviceId></device></devices>", {2, 1, 3}},
      // A repeated id keeps its first place and loses nobody.
      {"<devices><device><deviceId>3</deviceId></device><device><deviceId>3</deviceId></device>"
       "<device><deviceId>1</deviceId></device></devices>",
       {3, 1, 2}},
      {"<devices/>", {1, 2, 3}},
  };
  for (const auto& c : cases) {
    // The list is rebuilt for each case because Reorder changes it. These rebuilt lists get no
    // domain, which Reorder does not need.
    list = SipDeviceList();
    for (const auto& driver : drivers) list.Add(std::make_shared<SipDevice>(driver.get()));
    auto doc = qv::CreateXmlDocument(c.saved);
    ASSERT_TRUE(doc) << c.saved;
    EXPECT_TRUE(list.Reorder(doc->GetRoot())) << c.saved;
    EXPECT_EQ(Order(), c.order) << c.saved;
  }
  // A null root is refused and leaves the order from the last case untouched.
  EXPECT_FALSE(list.Reorder(nullptr));
  EXPECT_EQ(Order(), (Ids{1, 2, 3}));
}

TEST_F(directory_SipDeviceList, Lookups) {
  EXPECT_EQ(list.FindByKey("p2@10.0.0.1")->Id(), 2u);
  // The key includes the domain, so the same user at another domain is not found.
  EXPECT_EQ(list.FindByKey("p2@10.0.0.2"), nullptr);
  EXPECT_EQ(list.FindByDriverDeviceId(3)->Key(), "p3@10.0.0.1");
  EXPECT_EQ(list.At(0)->Id(), 1u);
  // Index 3 is one past the end and returns null.
  EXPECT_EQ(list.At(3), nullptr);
  EXPECT_TRUE(list.Remove(2));
  EXPECT_FALSE(list.Remove(2));
  EXPECT_EQ(list.FindById(2), nullptr);
  EXPECT_EQ(list.Drivers().size(), 2u);
}

TEST_F(directory_SipDeviceList, ProxyChangeReachesEveryDevice) {
  list.UpdateSipInfo("10.0.0.2", "realm2");
  for (const auto& device : list.Devices()) {
    EXPECT_EQ(device->Domain(), "10.0.0.2");
    EXPECT_EQ(device->Key(), device->SipUser() + "@10.0.0.2");
    // Each password is the HA1 of the device's user, the new domain and the fakes' secret,
    // "secret".
    EXPECT_EQ(device->Password(), ComputeHa1(device->SipUser(), "10.0.0.2", "secret"));
  }
}

TEST_F(directory_SipDeviceList, IndoorPanelIsADriverThatIsNoDoorStationNorAdmin) {
  for (auto& driver : drivers) driver->doorStation = true;
  EXPECT_FALSE(list.HasIndoorPanel());
  drivers[0]->doorStation = false;
  drivers[0]->thirdValue = 2;
  // A driver that is not a door station still does not count while thirdValue is 2; it counts once
  // thirdValue is 1.
  EXPECT_FALSE(list.HasIndoorPanel());
  drivers[0]->thirdValue = 1;
  EXPECT_TRUE(list.HasIndoorPanel());
  drivers[0]->user = "admin";
  // The admin user takes effect only after UpdateSipInfo re-reads the drivers; then no device
  // counts as an indoor panel.
  list.UpdateSipInfo("10.0.0.1", "realm");
  EXPECT_FALSE(list.HasIndoorPanel());
}

}  // namespace
}  // namespace qv_videointercom
