/*
 * Tests IntercomDirectory against real lists, a group table and a saved directory owned by the
 * fixture. The hooks turn every announcement into a string in `said`, so each test can check the
 * resulting lists and the exact order of announcements. Tests clear `said` just before the step
 * they check. Panels are SipDevices that wrap fake driver proxies, and mobile users get a mirror
 * SipDevice in the SIP list. External addresses at the fixture's domain clash with local users;
 * addresses at any other domain do not.
 */
#include "directory/IntercomDirectory.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "directory/SipIdentity.h"
#include "support/Fakes.h"

namespace qv_videointercom {
namespace {

using testing::FakeIdentityAgent;
using testing::FakeIntercomProxy;
using Strings = std::vector<std::string>;
using Ids = std::vector<qv::ID::Device>;

// The three lists at domain 10.0.0.2, with every announcement recorded.
class directory_IntercomDirectory : public ::testing::Test {
 protected:
  // The hooks are filled before the directory is built because they are moved into it. Each hook
  // only appends a tag, so the order of the tags is the order in which the directory fired them.
  directory_IntercomDirectory() {
    DirectoryHooks hooks;
    hooks.devices_changed = [this] { said.push_back("devices"); };
    // Formats a driver notice as name and two numbers, e.g. ("DeviceAdded", 11, -1) becomes
    // "DeviceAdded 11 -1".
    hooks.notify_drivers = [this](const std::string& name, int first, int second) {
      said.push_back(name + " " + std::to_string(first) + " " + std::to_string(second));
    };
    hooks.exdevices_changed = [this] { said.push_back("exdevices"); };
    hooks.mobile_user_added = [this] { said.push_back("refresh"); };
    hooks.realm = [] { return std::string(); };
    // A mirror reads the fixture's own exdevices by id, so edits made through the directory show
    // up in it.
    hooks.make_mirror = [this](qv::ID::Device id) { return std::make_shared<SipDevice>(exdevices, id); };
    directory =
        std::make_unique<IntercomDirectory>(devices, exdevices, groups, saved, domain, std::move(hooks));
  }

  // The device keeps a pointer to the driver, so the FakeIntercomProxy must outlive it; the tests
  // use locals that last the whole test.
  SharedSipDevice Panel(FakeIntercomProxy& driver) { return std::make_shared<SipDevice>(&driver); }

  // Built with id 0 and password "pw". A mobile user also gets its address as email.
  SharedExSipDevice External(const std::string& aor, bool mobile = false) {
    ExternalDeviceFields fields;
    fields.sipAOR = aor;
    fields.password = "pw";
    fields.isMobileUser = mobile;
    fields.email = mobile ? aor : "";
    return std::make_shared<ExternalSipDevice>(0, fields);
  }

  // Collected in list order, so comparing with an Ids vector checks the order as well as the
  // contents.
  Ids SipIds() const {
    Ids found;
    for (const auto& device : devices.Devices()) found.push_back(device->Id());
    return found;
  }
  Ids Members(const std::string& group) const {
    Ids found;
    // Dereferences the lookup without a check, so the group must exist when this is called.
    for (const auto& member : groups.FindByName(group)->Members()) found.push_back(member->Id());
    return found;
  }

  std::string domain = "10.0.0.2";
  SipDeviceList devices;
  // External ids come from kExternalIdBase up to one below kNoDeviceId, so a handed-out id never
  // equals the no-device marker.
  IdCounter ids{kExternalIdBase, kNoDeviceId - 1};
  // Declared after `ids` because it is built from it, and members are constructed in declaration
  // order.
  ExternalDeviceList exdevices{ids};
  GroupTable groups;
  SavedDirectory saved;
  // Declared after the containers it is given, so it is destroyed before them.
  std::unique_ptr<IntercomDirectory> directory;
  Strings said;
};

TEST_F(directory_IntercomDirectory, OneUserPerKeyAmongPanelsMirrorsAndSavedDevices) {
  FakeIntercomProxy kitchen(11, "1001"), twin(12, "1001");
  ASSERT_TRUE(directory->AddSipDevice(Panel(kitchen)));
  EXPECT_EQ(devices.Size(), 1u);
  // Adding a panel fires the generic "devices" hook first, then the driver notice with the panel's
  // id.
  EXPECT_EQ(said, (Strings{"devices", "DeviceAdded 11 -1"}));
  said.clear();

  // A second panel, or an external device mirrored here, with that user.
  EXPECT_FALSE(directory->AddSipDevice(Panel(twin)));
  EXPECT_FALSE(directory->AddExternalDevice(External("1001@10.0.0.2")));
  // Elsewhere the same user is no clash: nothing is mirrored.
  EXPECT_TRUE(directory->AddExternalDevice(External("1001@10.0.0.9")));
  EXPECT_EQ(SipIds(), (Ids{11}));

  // A user that a saved device still holds is kept for it.
  saved.Keep(
      qv::CreateXmlDocument("<devices><device><deviceId>14</deviceId><user>1004</user></device></devices>")
          ->GetRoot(),
      nullptr, nullptr);
  FakeIntercomProxy late(13, "1004");
  // User 1004 is held by saved device 14, so driver 13 is refused while driver 14 below may take
  // it.
  EXPECT_FALSE(directory->AddSipDevice(Panel(late)));
  FakeIntercomProxy owner(14, "1004");
  EXPECT_TRUE(directory->AddSipDevice(Panel(owner)));
  // Devices are appended in the order they were accepted.
  EXPECT_EQ(SipIds(), (Ids{11, 14}));
}

TEST_F(directory_IntercomDirectory, MirrorFollowsItsExternalDeviceAndLeavesWithIt) {
  FakeIntercomProxy kitchen(11, "1001");
  directory->AddSipDevice(Panel(kitchen));
  directory->CreateGroup("Upstairs");
  said.clear();

  // A new mobile user fires three notices: exdevices, the driver notice with its new id, and the
  // mobile-user refresh.
  SharedExSipDevice ann = directory->FindOrAddMobileUser("Ann", "ann@example.com");
  ASSERT_TRUE(ann);
  const qv::ID::Device id = ann->Id();
  const std::string added = "ExternalDeviceAdded " + std::to_string(id) + " -1";
  EXPECT_EQ(said, (Strings{"exdevices", added, "refresh"}));
  // The mirror shares the external device's id, and its key is the SIP user at the fixture's
  // domain.
  EXPECT_EQ(devices.FindById(id)->Key(), ann->SipUser() + "@10.0.0.2");
  // Asked again: the same user, nothing new.
  said.clear();
  // A repeated lookup returns the same shared object, not an equal copy.
  EXPECT_EQ(directory->FindOrAddMobileUser("Ann", "ann@example.com"), ann);
  EXPECT_TRUE(said.empty());

  ASSERT_TRUE(directory->AddToGroup("Upstairs", id));
  EXPECT_EQ(Members("Upstairs"), (Ids{id}));

  // Moved to another controller: no SIP user here any more, in no group.
  ExternalDeviceFields fields = ann->Fields();
  fields.isMobileUser = false;
  fields.sipAOR = "ann@10.0.0.9";
  const ExternalSipDevice moved(id, fields);
  said.clear();
  // The edit makes the device neither mobile nor local, so its mirror leaves the SIP list and
  // every group.
  ASSERT_TRUE(directory->EditExternalDevice(moved));
  EXPECT_EQ(SipIds(), (Ids{11}));
  EXPECT_TRUE(Members("Upstairs").empty());
  // Only the exdevices hook and a changed notice fire; no "devices" announcement comes with the
  // mirror's removal.
  EXPECT_EQ(said, (Strings{"exdevices", "ExternalDeviceChanged " + std::to_string(id) + " -1"}));

  said.clear();
  EXPECT_TRUE(directory->RemoveExternalDevice(id));
  // A second removal finds nothing, returns false and announces nothing more.
  EXPECT_FALSE(directory->RemoveExternalDevice(id));
  EXPECT_EQ(exdevices.Size(), 0u);
  EXPECT_EQ(said, (Strings{"exdevices", "ExternalDeviceRemoved " + std::to_string(id) + " -1"}));
}

TEST_F(directory_IntercomDirectory, UnknownMobileUsersGoWithTheirMirrorsAndGroupCopies) {
  const qv::ID::Device ann = directory->FindOrAddMobileUser("Ann", "ann@example.com")->Id();
  const qv::ID::Device bob = directory->FindOrAddMobileUser("Bob", "bob@example.com")->Id();
  directory->CreateGroup("Family");
  directory->AddToGroup("Family", ann);
  directory->AddToGroup("Family", bob);

  // Without an identity agent nobody can be checked, so nobody goes.
  directory->ValidateUsers(nullptr);
  // With no agent, both mirrors stay in their original order.
  EXPECT_EQ(SipIds(), (Ids{ann, bob}));

  FakeIdentityAgent identity;
  identity.users = {"bob@example.com"};
  said.clear();
  // Only bob is known to the agent, so ann is dropped from the SIP list, the group and the
  // external list.
  directory->ValidateUsers(&identity);
  EXPECT_EQ(SipIds(), (Ids{bob}));
  EXPECT_EQ(Members("Family"), (Ids{bob}));
  EXPECT_FALSE(exdevices.Find(ann));
  // Only the external removal is announced; the mirror and group changes add no notices.
  EXPECT_EQ(said, (Strings{"exdevices", "ExternalDeviceRemoved " + std::to_string(ann) + " -1"}));
}

TEST_F(directory_IntercomDirectory, SavedMobileUsersTakeTheDomainAndKeepTheirPlaces) {
  FakeIntercomProxy kitchen(11, "1001");
  directory->AddSipDevice(Panel(kitchen));
  auto section = qv::CreateXmlDocument(
      "<exdevices><exdevice><deviceId>101004</deviceId><sipAOR>ann@10.0.0.1</sipAOR><password>pw</password>"
      "<email>ann@example.com</email><isMobileUser>true</isMobileUser></exdevice></exdevices>");
  auto order = qv::CreateXmlDocument("<devices><device><deviceId>101004</deviceId></device></devices>");
  FakeIdentityAgent identity;
  identity.users = {"ann@example.com"};

  // The saved order is applied after loading, which is why 101004 comes before panel 11 even
  // though 11 was added first.
  directory->LoadExternalDevices(section->GetRoot(), order->GetRoot(), &identity);
  EXPECT_EQ(exdevices.Find(101004)->SipAor(), "ann@10.0.0.2");
  EXPECT_EQ(SipIds(), (Ids{101004, 11}));
  EXPECT_EQ(devices.FindById(101004)->Key(), "ann@10.0.0.2");
}

TEST_F(directory_IntercomDirectory, GroupChangesAreAnnouncedOnlyWhenMade) {
  FakeIntercomProxy kitchen(11, "1001");
  directory->AddSipDevice(Panel(kitchen));
  said.clear();

  // Its announcement is checked after the table is built, since building the table runs none of
  // the lambdas.
  const int id = directory->CreateGroup("Upstairs")->Id();
  const std::string changed = "GroupChanged " + std::to_string(id) + " -1";
  struct Step {
    const char* what;
    std::function<bool()> run;
    bool ok;
    Strings said;
  };
  // Each lambda captures by reference and runs only in the loop, in table order. Each step depends
  // on the ones before it: the rename works on "Upstairs", the ring type on "Attic", and "delete
  // again" follows "delete".
  const Step steps[] = {
      {"create taken", [&] { return directory->CreateGroup("Upstairs") != nullptr; }, false, {}},
      {"add", [&] { return directory->AddToGroup("Upstairs", 11); }, true, {"devices", changed}},
      {"add again", [&] { return directory->AddToGroup("Upstairs", 11); }, true, {}},
      {"add unknown", [&] { return directory->AddToGroup("Upstairs", 99); }, false, {}},
      {"quiet members",
       [&] { return directory->SetGroupMembersQuietly("Upstairs", "<devices/>"); },
       true,
       {}},
      {"rename", [&] { return directory->RenameGroup(id, "Attic"); }, true, {"devices", changed}},
      {"rename unknown", [&] { return directory->RenameGroup(id + 1, "Cellar"); }, false, {}},
      {"ring type",
       [&] { return directory->SetRingType("Attic", "HUNT"); },
       true,
       {"devices", "GroupChanged -1 -1"}},
      {"delete",
       [&] { return directory->DeleteGroup(id); },
       true,
       {"devices", "GroupRemoved " + std::to_string(id) + " -1"}},
      {"delete again", [&] { return directory->DeleteGroup(id); }, false, {}},
  };
  EXPECT_EQ(said, (Strings{"devices", "GroupAdded " + std::to_string(id) + " -1"}));
  // Each step starts with an empty `said`, so a step that succeeds quietly must leave it empty.
  for (const Step& step : steps) {
    said.clear();
    EXPECT_EQ(step.run(), step.ok) << step.what;
    EXPECT_EQ(said, step.said) << step.what;
  }
}

}  // namespace
}  // namespace qv_videointercom
