/*
 * Tests SipDevice in both of its forms: backed by a driver proxy, or mirroring an external device
 * looked up by id in an ExternalDeviceList. ReproUser is tested as well. The user, key, address of
 * record and HA1 password all come from UpdateSipInfo's domain and realm together with the
 * source's user and secret. UserDocument builds an XML <device> element from what the source
 * reports at that moment. A mirror reads its external device on each access, so edits show at
 * once. After the external device is removed, the mirror keeps only the last user it had.
 */
#include "directory/SipDevice.h"

#include <gtest/gtest.h>

#include "directory/ExternalDeviceList.h"
#include "directory/ReproUser.h"
#include "directory/SipIdentity.h"
#include "support/Fakes.h"

namespace qv_videointercom {
namespace {

using testing::FakeIntercomProxy;

// Child names come back in document order, which lets a test check the order of the fields.
std::vector<std::string> ChildNames(const qv::XmlNode::Ptr& node) {
  std::vector<std::string> names;
  for (const auto& child : node->GetChildren()) names.push_back(child->GetName());
  return names;
}

TEST(directory_SipDevice, IdentityFromTheDriver) {
  struct Case {
    const char* driverUser;
    const char* user;
  };
  // An empty driver user falls back to "Unidentified_Device_" plus the driver id, e.g. 42 gives
  // "Unidentified_Device_42".
  const Case cases[] = {{"panel", "panel"}, {"", "Unidentified_Device_42"}};
  for (const auto& c : cases) {
    FakeIntercomProxy driver(42, c.driverUser, "s3cret");
    SipDevice device(&driver);
    device.UpdateSipInfo("10.0.0.1", "realm");
    EXPECT_EQ(device.Id(), 42u);
    EXPECT_EQ(device.SipUser(), c.user);
    EXPECT_EQ(device.Key(), std::string(c.user) + "@10.0.0.1");
    // The address of record is the key wrapped as "<sip:...>".
    EXPECT_EQ(device.AddressOfRecord(), "<sip:" + std::string(c.user) + "@10.0.0.1>");
    EXPECT_EQ(device.Password(), ComputeHa1(c.user, "10.0.0.1", "s3cret"));
    EXPECT_EQ(device.Realm(), "realm");
    EXPECT_EQ(device.Name(), "Panel");
  }
}

// An update keeps a known user when the driver goes quiet; the document
// always shows what the driver reports now.
TEST(directory_SipDevice, UpdateKeepsTheOldUserButTheDocumentDoesNot) {
  FakeIntercomProxy driver(7, "panel");
  SipDevice device(&driver);
  device.UpdateSipInfo("10.0.0.1", "");
  driver.user.clear();
  // The update keeps the known user "panel" even though the driver now reports an empty user.
  device.UpdateSipInfo("10.0.0.1", "");
  EXPECT_EQ(device.Key(), "panel@10.0.0.1");
  // The document takes the driver's empty user, falls back to Unidentified_Device_7, and also
  // adopts it: the next check sees the new key only because this call came first.
  EXPECT_EQ(device.UserDocument()->GetChildData("user"), "Unidentified_Device_7");
  EXPECT_EQ(device.Key(), "Unidentified_Device_7@10.0.0.1");
}

TEST(directory_SipDevice, AdminKeepsItsStoredPasswordInTheDocument) {
  for (const char* user : {"admin", "panel"}) {
    FakeIntercomProxy driver(3, user, "old");
    SipDevice device(&driver);
    device.UpdateSipInfo("10.0.0.1", "");
    const std::string stored = ComputeHa1(user, "10.0.0.1", "old");
    ASSERT_EQ(device.Password(), stored);
    driver.secret = "new";
    const std::string shown = device.UserDocument()->GetChildData("password");
    // Admin shows the hash stored from the old secret. Any other user is recomputed from the
    // driver's current secret.
    EXPECT_EQ(shown, std::string(user) == "admin" ? stored : ComputeHa1(user, "10.0.0.1", "new")) << user;
  }
}

TEST(directory_SipDevice, DomainChangeRewritesDomainKeyAndPassword) {
  FakeIntercomProxy driver(5, "panel", "pw");
  SipDevice device(&driver);
  device.UpdateSipInfo("10.0.0.1", "r1");
  const std::string before = device.Password();
  device.UpdateSipInfo("10.0.0.2", "r2");
  EXPECT_EQ(device.Domain(), "10.0.0.2");
  EXPECT_EQ(device.Key(), "panel@10.0.0.2");
  EXPECT_EQ(device.Realm(), "r2");
  EXPECT_NE(device.Password(), before);
  // The HA1 includes the domain, so a domain change must recompute the password from the same
  // secret.
  EXPECT_EQ(device.Password(), ComputeHa1("panel", "10.0.0.2", "pw"));
}

TEST(directory_SipDevice, UserDocumentChildrenInOrder) {
  FakeIntercomProxy driver(9, "door", "pw");
  driver.doorStation = true;
  driver.state = 3;
  SipDevice device(&driver);
  device.UpdateSipInfo("10.0.0.1", "realm");
  auto doc = device.UserDocument();
  EXPECT_EQ(doc->GetName(), "device");
  // All fourteen children appear in this fixed order, including empty ones such as email and
  // forwardAddress.
  EXPECT_EQ(ChildNames(doc), (std::vector<std::string>{"deviceId", "key", "user", "intercomname", "domain",
                                                       "realm", "password", "name", "email", "forwardAddress",
                                                       "room", "state", "isDoorStation", "isMobileUser"}));
  EXPECT_EQ(doc->GetChildDataUInt("deviceId"), 9u);
  EXPECT_EQ(doc->GetChildData("key"), "door@10.0.0.1");
  EXPECT_EQ(doc->GetChildData("intercomname"), "Panel");
  EXPECT_EQ(doc->GetChildData("name"), "Hall Panel");
  EXPECT_EQ(doc->GetChildData("room"), "Hall");
  EXPECT_EQ(doc->GetChildDataNumber("state"), 3);
  EXPECT_TRUE(doc->GetChildDataBool("isDoorStation"));
  EXPECT_FALSE(doc->GetChildDataBool("isMobileUser"));
}

TEST(directory_SipDevice, MobileDeviceReadsItsExternalDevice) {
  IdCounter ids(kExternalIdBase, kNoDeviceId - 1);
  ExternalDeviceList exdevices(ids);
  auto mobile = ExternalSipDevice::NewMobileUser("Ann", "ann@example.com", "10.0.0.1");
  ASSERT_TRUE(exdevices.Add(mobile));

  SipDevice device(exdevices, mobile->Id());
  device.UpdateSipInfo("10.0.0.1", "realm");
  // The mirror takes the external device's id, here the first one handed out by the counter.
  EXPECT_EQ(device.Id(), 101001u);
  // The SIP user is the email with '@' replaced by '.'.
  EXPECT_EQ(device.SipUser(), "ann.example.com");
  EXPECT_EQ(device.Key(), "ann.example.com@10.0.0.1");
  EXPECT_EQ(device.Password(), ComputeHa1("ann.example.com", "10.0.0.1", mobile->Password()));
  EXPECT_EQ(device.Email(), "ann@example.com");
  // The name is "Mobile`" followed by the caller's name.
  EXPECT_EQ(device.Name(), "Mobile`Ann");
  EXPECT_TRUE(device.IsMobileUser());
  EXPECT_TRUE(device.DeviceFlag());
  EXPECT_EQ(device.FurtherValue(3), 5);
  // A mirror has no driver behind it.
  EXPECT_EQ(device.Driver(), nullptr);
}

// The mirror reads its external device live: an edit shows at once, also in
// a group copy, and a device that is gone reads as a mobile user with
// nothing else known.
TEST(directory_SipDevice, MirrorFollowsItsExternalDeviceUntilItIsGone) {
  IdCounter ids(kExternalIdBase, kNoDeviceId - 1);
  ExternalDeviceList exdevices(ids);
  auto mobile = ExternalSipDevice::NewMobileUser("Ann", "ann@example.com", "10.0.0.1");
  ASSERT_TRUE(exdevices.Add(mobile));
  SipDevice device(exdevices, mobile->Id());
  device.UpdateSipInfo("10.0.0.1", "realm");
  // The copy mirrors the same external device, so the edit below shows in both.
  SharedSipDevice copy = device.Copy();
  EXPECT_TRUE(device.MirrorsExternalDevice());

  ExternalDeviceFields fields = mobile->Fields();
  fields.callerId = "Anna";
  fields.currentState = 4;
  fields.useAltCamera = true;
  fields.altCameraDevId = 22;
  ASSERT_TRUE(exdevices.Edit(ExternalSipDevice(mobile->Id(), fields)));
  for (const SipDevice* d : {&device, copy.get()}) {
    EXPECT_EQ(d->DisplayName(), "Mobile`Anna");
    EXPECT_EQ(d->FullName(), "Anna");
    EXPECT_EQ(d->CurrentState(), 4);
    EXPECT_TRUE(d->UseAltCamera());
    EXPECT_EQ(d->AltCameraDeviceId(), 22u);
    // A mirror reports no room, even after an edit.
    EXPECT_EQ(d->RoomName(), "");
  }

  ASSERT_TRUE(exdevices.Remove(mobile->Id()));
  // Once the external device is gone, the mirror still reads as a mobile user, with state 1, no
  // secret and no alternate camera.
  EXPECT_TRUE(device.IsMobileUser());
  EXPECT_EQ(device.CurrentState(), 1);
  EXPECT_EQ(device.SipSecret(), "");
  EXPECT_FALSE(device.UseAltCamera());
  EXPECT_TRUE(device.DeviceFlag());
  device.UpdateSipInfo("10.0.0.2", "realm");
  // Only the domain changes; the user "ann.example.com" stays.
  EXPECT_EQ(device.Key(), "ann.example.com@10.0.0.2");  // the user it had stays
}

TEST(directory_ReproUser, KeepsItsOwnFieldsAndTakesACounterId) {
  qv::CmdMessage message("addUser");
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"user", "sipuser"},
                                                        {"domain", "old"},
                                                        {"password", "0123456789abcdef0123456789abcdef"},
                                                        {"name", "Repro"},
                                                        {"email", "r@example.com"},
                                                        {"forwardAddress", "sip:fw@x"}}) {
    message.AddParam(name, "STRING", value);
  }
  // Two users built from the same message still get different ids from the counter.
  ReproUser first(message, "10.0.0.1", "realm");
  ReproUser second(message, "10.0.0.1", "realm");
  // ReproUser ids fall above 100000 and below kExternalIdBase, apart from external device ids.
  EXPECT_GT(first.Id(), 100000u);
  EXPECT_LT(first.Id(), kExternalIdBase);
  EXPECT_NE(first.Id(), second.Id());
  // The message's "old" domain is ignored in favour of the domain given to the constructor.
  EXPECT_EQ(first.Key(), "sipuser@10.0.0.1");
  EXPECT_EQ(first.Realm(), "realm");
  // No source knows a plain secret, so the given hash stays.
  EXPECT_EQ(first.Password(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(first.Name(), "Repro");
  EXPECT_EQ(first.Email(), "r@example.com");
  EXPECT_EQ(first.ForwardAddress(), "sip:fw@x");
}

}  // namespace
}  // namespace qv_videointercom
