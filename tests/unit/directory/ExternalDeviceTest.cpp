/*
 * Unit tests cover ExternalSipDevice and ExternalDeviceList. For the device, they check its
 * fields, its XML document, its parsing from a command message and the identity it derives from
 * its SIP address of record. For the list, they check how it hands out ids from a shared IdCounter
 * and holds back reserved ids until saved devices load. They also cover loading, editing, finding
 * or creating mobile users, and dropping mobile users that an identity agent no longer knows.
 */
#include "directory/ExternalDeviceList.h"

#include <gtest/gtest.h>

#include "directory/SipIdentity.h"
#include "support/Fakes.h"
#include "support/LogCapture.h"

namespace qv_videointercom {
namespace {

using testing::FakeIdentityAgent;
using testing::LogCapture;

// Most fields get a non-default value, so a document round trip would show any field that was lost
// or reordered.
ExternalDeviceFields SampleFields() {
  ExternalDeviceFields f;
  f.callerId = "Gate";
  f.sipAOR = "gate@10.0.0.9";
  f.password = "pw";
  f.email = "gate@example.com";
  f.useAltCamera = true;
  f.altCameraName = "Cam";
  f.altCameraDevId = 12;
  f.altCameraProxyId = 13;
  f.isDoorStation = true;
  f.currentState = 4;
  f.useCustomButton1 = true;
  f.customButton1Label = "Open";
  f.customButton2Label = "Light";
  f.excludeFromSollum = true;
  return f;
}

// This builds a device with only an address, a mobile flag and an email. Id 0 asks the list to
// assign one.
SharedExSipDevice Device(qv::ID::Device id, const std::string& aor = "x@h", bool mobile = false,
                         const std::string& email = "") {
  ExternalDeviceFields f;
  f.sipAOR = aor;
  f.isMobileUser = mobile;
  f.email = email;
  return std::make_shared<ExternalSipDevice>(id, f);
}

TEST(directory_ExternalSipDevice, DocumentListsEveryFieldInOrderAndReadsBack) {
  ExternalSipDevice device(101007, SampleFields());
  auto doc = device.Document();
  std::vector<std::string> names;
  for (const auto& child : doc->GetChildren()) names.push_back(child->GetName());
  EXPECT_EQ(doc->GetName(), "exdevice");
  EXPECT_EQ(names, (std::vector<std::string>{"deviceId", "callerId", "sipAOR", "password", "email",
                                             "useAltCamera", "altCameraName", "altCameraDevId",
                                             "altCameraProxyId", "isDoorStation", "isMobileUser",
                                             "currentState", "useCustomButton1", "customButton1Label",
                                             "useCustomButton2", "customButton2Label", "excludeFromSollum"}));

  // Parsing the document text and reading it back must give the same id and an identical document.
  auto parsed = qv::CreateXmlDocument(doc->OuterXml());
  ASSERT_TRUE(parsed);
  auto copy = ExternalSipDevice::FromXml(parsed->GetRoot());
  EXPECT_EQ(copy->Id(), 101007u);
  EXPECT_EQ(copy->Document()->OuterXml(), doc->OuterXml());
}

// deviceId -1 is read as 0, a request for a new id. A negative camera id becomes 0, and exactly
// one warning is expected.
TEST(directory_ExternalSipDevice, MessageFieldsWithDefaultsAndBadNumbers) {
  LogCapture log;
  qv::CmdMessage message("ADD_EXDEVICE");
  message.AddParam("deviceId", "INTEGER", "-1");
  message.AddParam("callerId", "STRING", "Ann");
  message.AddParam("sipAOR", "STRING", "ann@remote");
  message.AddParam("isMobileUser", "BOOL", "true");
  message.AddParam("altCameraDevId", "INTEGER", "-5");
  auto device = ExternalSipDevice::FromMessage(message);
  EXPECT_EQ(device->Id(), 0u);  // asks for a new id
  EXPECT_EQ(device->CallerId(), "Ann");
  EXPECT_TRUE(device->IsMobileUser());
  EXPECT_EQ(device->Fields().currentState, 1u);  // absent: default
  EXPECT_EQ(device->AltCameraDeviceId(), 0u);
  EXPECT_EQ(log.Warnings().size(), 1u);
}

TEST(directory_ExternalSipDevice, FieldsThatDoNotReadAsTheirTypeKeepDefaults) {
  LogCapture log;
  qv::CmdMessage message("ADD_EXDEVICE");
  message.AddParam("sipAOR", "STRING", "ann@remote");
  message.AddParam("currentState", "INTEGER", "3");
  // The flag reports whether every parameter read as its declared type. The base message is well
  // formed.
  bool wellFormed = false;
  ExternalSipDevice::FromMessage(message, &wellFormed);
  EXPECT_TRUE(wellFormed);
  for (const auto& [name, text] : std::vector<std::pair<const char*, const char*>>{
           {"currentState", "many"}, {"currentState", "12x"}, {"isMobileUser", "perhaps"}}) {
    // Each case adds one bad parameter to a copy, so the base message stays well formed for the
    // next case. The device is still built, with its other fields intact.
    qv::CmdMessage bad = message;
    bad.AddParam(name, "STRING", text);
    auto device = ExternalSipDevice::FromMessage(bad, &wellFormed);
    EXPECT_FALSE(wellFormed) << name << "=" << text;
    EXPECT_EQ(device->SipAor(), "ann@remote");
  }

  // From saved XML, an unreadable currentState keeps its default of 1 and "sometimes" reads as
  // false. "TRUE" is accepted as true.
  auto saved = qv::CreateXmlDocument(
      "<exdevice><deviceId>101002</deviceId><sipAOR>a@b</sipAOR><currentState>many</currentState>"
      "<useAltCamera>sometimes</useAltCamera><isDoorStation>TRUE</isDoorStation></exdevice>");
  auto device = ExternalSipDevice::FromXml(saved->GetRoot());
  EXPECT_EQ(device->Fields().currentState, 1u);
  EXPECT_FALSE(device->UseAltCamera());
  EXPECT_TRUE(device->IsDoorStation());
  EXPECT_EQ(device->SipAor(), "a@b");
  EXPECT_TRUE(log.Contains("currentState is not valid: many"));
}

TEST(directory_ExternalSipDevice, IdentityFromTheAddressOfRecord) {
  struct Case {
    const char* aor;
    bool mobile;
    const char* user;
    const char* domain;
    const char* display;
  };
  // The user is the text before the first @ and the domain is everything after it. With no @, both
  // are the whole address. The display name puts Mobile` or External` before the caller id.
  const Case cases[] = {{"ann@10.0.0.1", true, "ann", "10.0.0.1", "Mobile`Ann"},
                        {"gate@h@x", false, "gate", "h@x", "External`Ann"},
                        {"bare", false, "bare", "bare", "External`Ann"}};
  for (const auto& c : cases) {
    ExternalDeviceFields f;
    f.callerId = "Ann";
    f.sipAOR = c.aor;
    f.isMobileUser = c.mobile;
    ExternalSipDevice device(101001, f);
    EXPECT_EQ(device.SipUser(), c.user) << c.aor;
    EXPECT_EQ(device.SipDomain(), c.domain) << c.aor;
    EXPECT_EQ(device.DisplayName(), c.display) << c.aor;
    EXPECT_EQ(device.AddressOfRecord(), "<sip:" + std::string(c.aor) + ">");
    EXPECT_FALSE(device.DeviceFlag());
  }
}

class directory_ExternalDeviceList : public ::testing::Test {
 protected:
  // The counter must be declared first because the list is constructed from it.
  IdCounter ids{kExternalIdBase, kNoDeviceId - 1};
  ExternalDeviceList list{ids};
};

TEST_F(directory_ExternalDeviceList, ExplicitIdsKeptOnlyWhenUsable) {
  struct Case {
    qv::ID::Device requested;
    qv::ID::Device assigned;
  };
  // Each refused request gets the next id from the counter. 101005 is kept and raises the counter,
  // so 0 gets 101006. The repeat of 101005 is in use and gets 101007. Then 101000, host id 50 and
  // kNoDeviceId are each given the next id.
  const Case cases[] = {
      {101005, 101005},      // usable: kept, counter raised
      {0, 101006},           // none
      {101005, 101007},      // in use
      {101000, 101008},      // not above 101000
      {50, 101009},          // a host device id
      {kNoDeviceId, 101010}  // all ones
  };
  for (const auto& c : cases) {
    auto device = Device(c.requested);
    ASSERT_TRUE(list.Add(device));
    EXPECT_EQ(device->Id(), c.assigned) << c.requested;
  }
  // A null device and a device already in the list are both refused, which leaves the six added.
  EXPECT_FALSE(list.Add(nullptr));
  EXPECT_FALSE(list.Add(list.Find(101005)));
  EXPECT_EQ(list.Size(), 6u);
}

TEST_F(directory_ExternalDeviceList, ReservedIdsAreKeptForTheSavedDevicesUntilTheyLoad) {
  // Reserving 101003 and 101007 pushes new ids past 101007. A request for reserved 101003 gets
  // 101008 and a fresh device gets 101009. An unreserved id below the counter, 101005, is still
  // kept.
  list.ReserveIds({101003, 101007});
  auto asked = Device(101003);
  auto fresh = Device(0);
  auto free = Device(101005);
  for (const auto& device : {asked, fresh, free}) ASSERT_TRUE(list.Add(device));
  EXPECT_EQ(asked->Id(), 101008u);
  EXPECT_EQ(fresh->Id(), 101009u);
  EXPECT_EQ(free->Id(), 101005u);
  auto saved = qv::CreateXmlDocument(
      "<exdevices><exdevice><deviceId>101003</deviceId><sipAOR>a@h</sipAOR></exdevice>"
      "<exdevice><deviceId>101007</deviceId><sipAOR>b@h</sipAOR></exdevice></exdevices>");
  ASSERT_TRUE(saved);
  // Loading gives the saved devices the very ids that were held back.
  EXPECT_EQ(list.Load(saved->GetRoot()), 2u);
  EXPECT_EQ(list.FindByAor("a@h")->Id(), 101003u);
  EXPECT_EQ(list.FindByAor("b@h")->Id(), 101007u);
}

// Saved ids are kept in document order: 101040, then 101003. The entry without an id and the
// duplicate 101003 get ids above the highest loaded one, 101041 and 101042. The unknown element is
// logged and skipped, so four devices load.
TEST_F(directory_ExternalDeviceList, LoadingRaisesTheCounterPastEveryId) {
  LogCapture log;
  auto saved = qv::CreateXmlDocument(
      "<exdevices>"
      "<exdevice><deviceId>101040</deviceId><sipAOR>a@h</sipAOR></exdevice>"
      "<exdevice><deviceId>101003</deviceId><sipAOR>b@h</sipAOR></exdevice>"
      "<exdevice><sipAOR>c@h</sipAOR></exdevice>"
      "<exdevice><deviceId>101003</deviceId><sipAOR>d@h</sipAOR></exdevice>"
      "<bogus/>"
      "</exdevices>");
  ASSERT_TRUE(saved);
  EXPECT_EQ(list.Load(saved->GetRoot()), 4u);
  EXPECT_EQ(list.FindByAor("a@h")->Id(), 101040u);
  EXPECT_EQ(list.FindByAor("b@h")->Id(), 101003u);
  EXPECT_EQ(list.FindByAor("c@h")->Id(), 101041u);
  EXPECT_EQ(list.FindByAor("d@h")->Id(), 101042u);
  EXPECT_EQ(list.Devices().front()->SipAor(), "a@h");  // insertion order
  // The counter now sits past every loaded id, so the next new device gets 101043.
  auto next = Device(0);
  list.Add(next);
  EXPECT_EQ(next->Id(), 101043u);
  EXPECT_TRUE(log.Contains("bogus"));
}

// Edit matches by id only. An unknown id changes nothing, while a known one takes every field but
// keeps its object and its id.
TEST_F(directory_ExternalDeviceList, EditCopiesFieldsIntoAKnownDeviceOnly) {
  auto device = Device(101001, "old@h");
  list.Add(device);
  ExternalSipDevice unknown(101099, SampleFields());
  EXPECT_FALSE(list.Edit(unknown));
  EXPECT_EQ(device->SipAor(), "old@h");

  ExternalSipDevice edited(101001, SampleFields());
  EXPECT_TRUE(list.Edit(edited));
  EXPECT_EQ(device->Id(), 101001u);
  EXPECT_EQ(device->Document()->OuterXml(), edited.Document()->OuterXml());
  EXPECT_EQ(list.Size(), 1u);
}

TEST_F(directory_ExternalDeviceList, MobileUserFoundOrCreated) {
  auto first = list.FindOrCreateMobileUser("Ann", "ann@example.com", "10.0.0.1");
  ASSERT_TRUE(first.device);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.device->SipAor(), "ann.example.com@10.0.0.1");
  EXPECT_TRUE(first.device->IsMobileUser());
  EXPECT_EQ(first.device->Password().size(), kMobilePasswordLength);
  ASSERT_TRUE(list.Add(first.device));

  // The second lookup returns the same stored device and reports it as not created.
  auto again = list.FindOrCreateMobileUser("Ann", "ann@example.com", "10.0.0.1");
  EXPECT_EQ(again.device, first.device);
  EXPECT_FALSE(again.created);

  // Folds into the same address of record but is another person.
  EXPECT_FALSE(list.FindOrCreateMobileUser("Bob", "ann.example@com", "10.0.0.1").device);
  // With no email, no device is found or made.
  EXPECT_FALSE(list.FindOrCreateMobileUser("Nobody", "", "10.0.0.1").device);
}

// The returned ids are the removed devices in list order: an email the agent does not know, an
// empty email, and an empty address even with a known email. Non-mobile devices are never checked.
TEST_F(directory_ExternalDeviceList, ValidationRemovesUnknownMobileUsersAndReportsThem) {
  FakeIdentityAgent identity;
  identity.users = {"known@example.com"};
  list.Add(Device(101001, "known@p", true, "known@example.com"));
  list.Add(Device(101002, "gone@p", true, "gone@example.com"));
  list.Add(Device(101003, "", false, ""));  // not mobile: never checked
  list.Add(Device(101004, "empty@p", true, ""));
  list.Add(Device(101005, "", true, "known@example.com"));

  EXPECT_EQ(list.validate_users(&identity), (std::vector<qv::ID::Device>{101002, 101004, 101005}));
  std::vector<qv::ID::Device> kept;
  for (const auto& d : list.Devices()) kept.push_back(d->Id());
  EXPECT_EQ(kept, (std::vector<qv::ID::Device>{101001, 101003}));
}

// Without an agent, a single user counts as invalid, yet the bulk check removes nobody and logs
// instead.
TEST_F(directory_ExternalDeviceList, NoIdentityAgentRemovesNobody) {
  LogCapture log;
  list.Add(Device(101001, "ann@p", true, "ann@example.com"));
  EXPECT_FALSE(list.is_valid_user(list.Find(101001), nullptr));
  EXPECT_TRUE(list.validate_users(nullptr).empty());
  EXPECT_EQ(list.Size(), 1u);
  EXPECT_TRUE(log.Contains("No Identity Agent found"));
}

}  // namespace
}  // namespace qv_videointercom
