#pragma once
// An agent on the test host with two intercom drivers bound to it, its
// metrics going to a local statsd sink and its link pointed at a closed port.
// Events are posted as the link posts them and dispatched by polling.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "commserver/CommserverManager.h"
#include "directory/SipDevice.h"
#include "esl/Event.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/event_socket_patron.h"
#include "support/AgentView.h"
#include "support/EventlinkTestSupport.h"

namespace eventlink_test {

class AgentFixture : public ::testing::Test {
 protected:
  AgentFixture() {
    t.host().GetConfigManager().Set("statsd", statsd.Endpoint());
    t.host().GetConfigManager().Set("esl_port", std::to_string(ClosedPort()));
    panels = {t.AddIntercom(21, "frontdoor"), t.AddIntercom(22, "hall")};
    agent = &t.CreateAgent();
    // The drivers are bound to the list directly: joining through the agent
    // would queue announcements these tests do not look at.
    for (auto* panel : panels) {
      HomeOf(*agent).devices.Add(std::make_shared<qv_videointercom::SipDevice>(panel));
    }
  }

  void Deliver(const std::string& json) {
    agent->events().post(JsonMessage(json));
    t.Poll();
  }
  void Deliver(const esl::HeaderList& headers, const std::string& body = "") { Deliver(Json(headers, body)); }
  void DeliverSample(const std::string& file) { Deliver(SampleJson(file)); }
  // An event the link makes itself (STARTUP, SHUTDOWN).
  void Synthesise(esl::EventType type) {
    agent->events().post(esl::Event::Create(type));
    t.Poll();
  }

  qv_videointercom::CommserverManager& commserver() { return CommserverOf(*agent); }
  std::vector<std::string> Journal(qv::JournalEntry::Kind kind) const { return t.Journal(kind); }
  std::vector<std::string> Queued() const { return t.QueuedCommands(); }
  int Told(const std::string& note) const {
    int count = 0;
    for (const auto& text : t.Journal(qv::JournalEntry::kDriver)) count += text == note;
    return count;
  }

  StatsdSink statsd;
  LogCapture log;
  testing_support::TestHost t;
  std::vector<intercomd::IntercomDriver*> panels;
  qv_videointercom::IntercomAgent* agent = nullptr;
};

}  // namespace eventlink_test
