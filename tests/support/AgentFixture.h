#pragma once
// A started agent on the test host with a small world: two panels, an admin
// panel, a door station whose driver reports no SIP user, and an identity
// agent that knows ann and bob.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "directory/SipIdentity.h"
#include "feature/IIntercomAgent.h"
#include "kestrin/XmlNode.h"
#include "support/AgentView.h"

namespace agent_testing {

using Strings = std::vector<std::string>;
using Params = std::vector<std::pair<std::string, std::string>>;

inline Strings Names(const qv::XmlNode::Ptr& node) {
  Strings names;
  for (const auto& child : node->GetChildren()) names.push_back(child->GetName());
  return names;
}

// The text of |name| in every child of |node|.
inline Strings Column(const qv::XmlNode::Ptr& node, const std::string& name) {
  Strings values;
  for (const auto& child : node->GetChildren()) values.push_back(child->GetChildData(name));
  return values;
}

// The own text of every child of |node|.
inline Strings Texts(const qv::XmlNode::Ptr& node) {
  Strings values;
  for (const auto& child : node->GetChildren()) values.push_back(child->GetData());
  return values;
}

inline qv::XmlNode::Ptr Parse(const std::string& text) {
  auto document = qv::CreateXmlDocument(text);
  return document ? document->GetRoot() : nullptr;
}

class AgentTest : public ::testing::Test {
 protected:
  static constexpr qv::ID::Device kIdentity = 30;

  // Builds the world; |state| is a saved state text or empty.
  void Start(const std::string& state = "", bool withIdentity = true) {
    host().AddIntercom(11, "1001",
                       "full_name=\"Kitchen\" room=\"Kitchen\" all_group=\"true\" values=\"0 0 1\"");
    host().AddIntercom(12, "1002", "all_group=\"true\" values=\"0 0 1\"");
    host().AddIntercom(13, "admin", "all_group=\"true\" values=\"0 0 1\"");
    host().AddIntercom(21, "", "door_station=\"true\" button1_used=\"true\" button1_label=\"Gate\"");
    if (withIdentity) identity = host().AddIdentity(kIdentity, {"ann@example.com", "bob@example.com"});
    host().CreateAgent(state);
    host().LateInitialize();
    host().host().ClearJournal();
  }

  // A new process: a new host, the same world, |state| restored.
  void Restart(const std::string& state) {
    host_.reset();
    host_ = std::make_unique<testing_support::TestHost>();
    Start(state);
  }

  testing_support::TestHost& host() { return *host_; }
  qv_videointercom::IntercomAgent& agent() { return host().agent(); }
  // The agent's interface, found as a driver finds it.
  qv_videointercom::IIntercomAgent& Api() {
    void* out = nullptr;
    EXPECT_EQ(agent().QueryInterface(qv_videointercom::kIntercomAgentInterfaceId, &out), 0);
    return *static_cast<qv_videointercom::IIntercomAgent*>(out);
  }
  std::string Proxy() { return HomeOf(agent()).domain; }

  qv::XmlNode::Ptr Request(const std::string& name, const Params& params = {}) {
    return host().Request(name, params);
  }
  std::string RequestXml(const std::string& name, const Params& params = {}) {
    auto reply = Request(name, params);
    return reply ? reply->OuterXml() : "(null)";
  }
  void Command(const std::string& name, const Params& params = {}) {
    ASSERT_TRUE(host().Command(name, params)) << name;
  }

  // What the agent told one driver, in order.
  Strings DriverNotes(qv::ID::Device device) {
    Strings notes;
    for (const auto& entry : host().host().Journal()) {
      if (entry.kind == qv::JournalEntry::kDriver && entry.device == device) notes.push_back(entry.text);
    }
    return notes;
  }
  Strings UiData() { return host().Journal(qv::JournalEntry::kUiData); }

  qv::ID::Device AddMobile(const std::string& email, const std::string& callerId = "Ann") {
    auto reply = Request("SETUP_MOBILE_USER", {{"callerId", callerId}, {"email", email}});
    EXPECT_EQ(reply->GetName(), "mobile_user") << reply->OuterXml();
    return static_cast<qv::ID::Device>(reply->GetChild("exdevice")->GetChildDataUInt("deviceId"));
  }

  std::string Key(const std::string& user) { return user + "@" + Proxy(); }

  std::unique_ptr<testing_support::TestHost> host_ = std::make_unique<testing_support::TestHost>();
  intercomd::IdentityDriver* identity = nullptr;
};

}  // namespace agent_testing
