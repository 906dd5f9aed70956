// The world's drivers keep their element's attributes and users after the
// parsed document is gone, and read them as the document would: an absent
// attribute takes the driver's fallback, a present but empty one does not.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Drivers.h"
#include "World.h"
#include "support/TestHost.h"

namespace {

std::string WorldWith(const std::string& devices) {
  return "<world><controller id=\"1\" name=\"MX\"/><agent id=\"99\" library=\"lib.so\"/><devices>" + devices +
         "</devices></world>";
}

TEST(WorldDevicesTest, AttributesAbsentEmptyAndRepeatedReadAsInTheDocument) {
  // The first of a repeated name counts, and the text ends at a NUL, as
  // pugixml reads them.
  const intercomd::DeviceAttributes attributes({{"sip", "a"},
                                                {"sip_user", ""},
                                                {"sip", "b"},
                                                {"room", std::string("Ha\0ll", 5)},
                                                {std::string("x\0y", 3), "z"}});
  struct Case {
    const char* name;
    const char* value;  // null: absent
  };
  const Case cases[] = {{"sip", "a"},    {"sip_user", ""},       {"room", "Ha"}, {"x", "z"},
                        {"si", nullptr}, {"sip_user_", nullptr}, {"", nullptr},  {"a", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = attributes.Find(c.name);
    EXPECT_EQ(found ? std::string(*found) : "(absent)", c.value ? c.value : "(absent)");
  }
  EXPECT_FALSE(intercomd::DeviceAttributes().Find(""));
}

TEST(WorldDevicesTest, DriversReadTheirElementOnceTheWorldIsParsed) {
  testing_support::TestHost host;
  intercomd::World world;
  std::string error;
  ASSERT_TRUE(intercomd::ParseWorld(
      WorldWith(
          "<device id=\"10\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"p10\" values=\" 5\t+6 x\"/>"
          "<device id=\"11\" driver=\"intercom.qvi\" name=\"Door\" display_name=\"\" values=\"\""
          " room=\"Porch &amp; gate\" sip_user=\"p11\" sip_user=\"p12\"/>"
          "<device id=\"30\" driver=\"quorvane_agent_identity.qvi\" name=\"Identity\">"
          "<user email=\"ann@example.com\"/><user email=\"\"/><user/><admin email=\"eve@example.com\"/>"
          "<user email=\"bob@example.com\"/></device>"),
      &world, &error))
      << error;
  ASSERT_EQ(world.devices.size(), 3u);
  std::vector<std::shared_ptr<qv::QVBaseDriver>> drivers;
  for (const auto& device : world.devices) drivers.push_back(intercomd::MakeDriver(device));
  world = intercomd::World();

  auto* hall = dynamic_cast<intercomd::IntercomDriver*>(drivers[0].get());
  auto* door = dynamic_cast<intercomd::IntercomDriver*>(drivers[1].get());
  auto* identity = dynamic_cast<intercomd::IdentityDriver*>(drivers[2].get());
  ASSERT_TRUE(hall && door && identity);
  // Absent: the fallbacks (the device's name, "0 0 0").
  EXPECT_EQ(hall->GetDisplayName(), "Hall");
  EXPECT_EQ(hall->GetFurtherValue(1), 5);
  EXPECT_EQ(hall->GetFurtherValue(2), 6);
  EXPECT_EQ(hall->GetFurtherValue(3), 0);  // not a number
  EXPECT_EQ(hall->GetRoomName(), "");
  EXPECT_EQ(hall->GetSipUser(), "p10");
  // Present but empty: no fallback.
  EXPECT_EQ(door->GetDisplayName(), "");
  EXPECT_EQ(door->GetFurtherValue(1), 0);
  EXPECT_EQ(door->GetRoomName(), "Porch & gate");
  EXPECT_EQ(door->GetSipUser(), "p11");
  for (const char* email : {"ann@example.com", "bob@example.com"})
    EXPECT_EQ(identity->GetUserByEmail(email), email);
  for (const char* email : {"eve@example.com", ""}) EXPECT_EQ(identity->GetUserByEmail(email), "");
}

}  // namespace
