/*
 * Tests DirectoryFeature inside a FeatureHost harness. A registration event is posted to the host
 * and handled on Poll; it is then recorded in the home registrations and announced through the
 * journal and the link's command queue. Saved sections restored before Prepare are written back
 * unchanged by Save and reach the live directory only once Prepare runs. The driver interface is
 * looked up through QueryInterface.
 */
#include "endpoints/DirectoryFeature.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feature/StateReader.h"
#include "support/Fakes.h"
#include "support/FeatureHost.h"

namespace qv_videointercom {
namespace {

using Strings = std::vector<std::string>;

class DirectoryFeatureTest : public ::testing::Test {
 protected:
  // Keeps only the kUiData entries of the host journal, in journal order, so a test can compare
  // exactly what reached the user interfaces.
  Strings UiData() const {
    Strings texts;
    for (const qv::JournalEntry& entry : t.host.Journal()) {
      if (entry.kind == qv::JournalEntry::kUiData) texts.push_back(entry.text);
    }
    return texts;
  }

  testing_support::FeatureHost t;
  // Declared after t so it is built from t's context, since members are initialised in declaration
  // order.
  DirectoryFeature feature{*t.context};
};

// FreeSWITCH's word that an endpoint registered is noted with the host's
// time and announced to the user interfaces and FreeSWITCH's cache.
TEST_F(DirectoryFeatureTest, ARegistrationIsNotedAndAnnounced) {
  // The clock is set in units a million times finer than LastRegistered reports:
  // 1'700'000'000'000'000 reads back as 1'700'000'000.
  t.host.GetClock().SetWallNow(1'700'000'000'000'000);
  auto event = esl::Event::Create(esl::EventType::CUSTOM, "sofia::register");
  event->AddHeader("from-user", "1001");
  event->AddHeader("from-host", "192.0.2.1");
  t.events->post(std::move(event));
  // The posted event is handled only when Poll runs.
  t.Poll();
  EXPECT_EQ(t.context->home.registrations.LastRegistered("1001@192.0.2.1"), 1'700'000'000);
  EXPECT_EQ(UiData(), Strings{"<IntercomDeviceChanged/>"});
  EXPECT_EQ(t.link->queued_commands(), Strings{"xml_flush_cache"});
}

// Until the directory is prepared, the saved sections are what is saved,
// and nothing made meanwhile takes their ids.
TEST_F(DirectoryFeatureTest, TheSavedSectionsStandUntilPrepared) {
  // One external device with id 101004 and one group with id 3, while the saved counter says the
  // next group id is 4.
  const std::string sections =
      "<devices/><exdevices><exdevice><deviceId>101004</deviceId><sipAOR>gate@10.9.9.9</sipAOR></exdevice>"
      "</exdevices><groups><group><groupId>3</groupId><name>G</name></group></groups>";
  auto document =
      qv::CreateXmlDocument("<intercom_agent><nextGroupId>4</nextGroupId><popup_timeout>25</popup_timeout>" +
                            sections + "</intercom_agent>");
  StateReader read(*document->GetRoot());
  // Restore is given the root both directly and through a StateReader over it.
  feature.Restore(*document->GetRoot(), read);
  auto saved = qv::CreateXmlNode("intercom_agent");
  // Before Prepare, Save writes back the counter, the timeout and the sections exactly as
  // restored.
  feature.Save(*saved);
  EXPECT_EQ(saved->GetChildData("nextGroupId"), "4");
  EXPECT_EQ(saved->GetChildData("popup_timeout"), "25");
  EXPECT_EQ(saved->GetChild("exdevices")->GetChild("exdevice")->GetChildData("deviceId"), "101004");
  EXPECT_EQ(saved->GetChild("groups")->GetChild("group")->GetChildData("name"), "G");
  // Restored sections are not yet part of the live directory.
  EXPECT_FALSE(t.context->home.exdevices.Find(101004));
  ASSERT_TRUE(feature.Prepare());
  EXPECT_TRUE(t.context->home.exdevices.Find(101004));
}

TEST_F(DirectoryFeatureTest, TheDriversInterfaceIsHandedOutUnderItsId) {
  void* found = nullptr;
  EXPECT_FALSE(feature.QueryInterface("another", &found));
  EXPECT_TRUE(feature.QueryInterface(kIntercomAgentInterfaceId, &found));
  // The pointer handed out is the address of the feature's own interface object.
  EXPECT_EQ(found, &feature.Interface());
}

}  // namespace
}  // namespace qv_videointercom
