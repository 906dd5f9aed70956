// Live channels from the channel events, and DTMF into the right leg.

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "support/AgentEventsFixture.h"

namespace eventlink_test {
namespace {

using Strings = std::vector<std::string>;

// The captured call: 1001 calls 1002; the inbound leg is the caller's, the
// outbound leg leads to 1002.
constexpr const char* kInbound = "d1be54ba-5f60-43d9-8feb-6822ed30e709";
constexpr const char* kOutbound = "6f095d10-4af9-4870-a134-1102cd6aed69";

class Channels : public AgentFixture {
 protected:
  void Leg(const std::string& type, const std::string& uuid, esl::HeaderList more = {}) {
    more.insert(more.begin(), {{"Event-Name", type}, {"Unique-ID", uuid}});
    Deliver(more);
  }
};

TEST_F(Channels, TonesGoToTheCallersLegOrToTheLegTowardsTheCalledEndpoint) {
  DeliverSample("0019-CHANNEL_STATE.raw");  // before its CHANNEL_CREATE, as FreeSWITCH sends it
  DeliverSample("0021-CHANNEL_CREATE.raw");
  DeliverSample("0031-CHANNEL_CREATE.raw");
  const auto channels = agent->events().freeswitch_channels();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].GetFromUri(), "1001@127.0.0.1");
  EXPECT_EQ(channels[0].GetToUri(), "1002@127.0.0.1");
  EXPECT_EQ(channels[1].GetOtherLegUuid(), kInbound);

  EXPECT_TRUE(agent->SendDtmf("1001@127.0.0.1", "1"));
  EXPECT_TRUE(agent->SendDtmf("1002@127.0.0.1", "#9"));
  EXPECT_FALSE(agent->SendDtmf("1003@127.0.0.1", "1"));
  EXPECT_EQ(Queued(), (Strings{std::string("uuid_recv_dtmf ") + kInbound + " 1@250",
                               std::string("uuid_recv_dtmf ") + kOutbound + " #9@250"}));
}

TEST_F(Channels, ALegWhoseFirstEventIsItsCreateIsFilledByIt) {
  DeliverSample("0021-CHANNEL_CREATE.raw");
  EXPECT_TRUE(agent->SendDtmf("1001@127.0.0.1", "5"));
  EXPECT_EQ(Queued(), Strings{std::string("uuid_recv_dtmf ") + kInbound + " 5@250"});
}

TEST_F(Channels, TheCalledEndpointNeedsItsOutboundLeg) {
  DeliverSample("0021-CHANNEL_CREATE.raw");
  EXPECT_FALSE(agent->SendDtmf("1002@127.0.0.1", "1"));
  EXPECT_TRUE(Queued().empty());
}

TEST_F(Channels, PortsAreIgnoredAndOnlyACreateFillsARecord) {
  Leg("CHANNEL_CALLSTATE", "in",
      {{"Call-Direction", "inbound"}, {"variable_sip_from_uri", "1001@192.168.1.20:5060"}});
  EXPECT_FALSE(agent->SendDtmf("1001@192.168.1.20", "1"));
  Leg("CHANNEL_CREATE", "in",
      {{"Call-Direction", "inbound"},
       {"variable_sip_from_uri", "1001@192.168.1.20:5060"},
       {"variable_sip_to_uri", "1002@192.168.1.20"}});
  Leg("CHANNEL_CREATE", "in", {{"Call-Direction", "sideways"}, {"variable_sip_from_uri", "x@y"}});
  ASSERT_EQ(agent->events().freeswitch_channels().size(), 1u);
  EXPECT_TRUE(agent->SendDtmf("1001@192.168.1.20", "1"));
  EXPECT_EQ(Queued(), Strings{"uuid_recv_dtmf in 1@250"});
}

TEST_F(Channels, DestroyRemovesThatChannelOnly) {
  DeliverSample("0021-CHANNEL_CREATE.raw");
  DeliverSample("0031-CHANNEL_CREATE.raw");
  Leg("CHANNEL_DESTROY", "unknown");  // a new uuid: no record
  Leg("CHANNEL_ANSWER", "");          // no uuid: ignored
  EXPECT_EQ(agent->events().freeswitch_channels().size(), 2u);
  DeliverSample("0056-CHANNEL_DESTROY.raw");
  const auto channels = agent->events().freeswitch_channels();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].GetUuid(), kOutbound);
  EXPECT_EQ(log.Count("Deleting channel: "), 1);
}

// The legs of the captured call, in the order FreeSWITCH sends them, with the
// outbound leg's end and each leg's last CHANNEL_STATE made from the captures.
class WholeCall : public Channels {
 protected:
  // A capture with some headers replaced.
  void DeliverChanged(const std::string& file, const std::map<std::string, std::string>& changes) {
    auto event = esl::Event::FromJson(SampleJson(file));
    ASSERT_TRUE(event);
    esl::HeaderList headers = event->CopyHeaders();
    for (auto& [name, value] : headers) {
      auto change = changes.find(name);
      if (change != changes.end()) value = change->second;
    }
    Deliver(headers);
  }
  void Begin() {
    DeliverSample("0019-CHANNEL_STATE.raw");
    DeliverSample("0021-CHANNEL_CREATE.raw");
    DeliverSample("0031-CHANNEL_CREATE.raw");
    DeliverSample("0037-CHANNEL_ANSWER.raw");
  }
  void End() {
    DeliverSample("0049-CHANNEL_HANGUP.raw");
    DeliverSample("0056-CHANNEL_DESTROY.raw");
    DeliverChanged("0019-CHANNEL_STATE.raw", {{"Channel-State", "CS_DESTROY"}});
    DeliverChanged("0056-CHANNEL_DESTROY.raw", {{"Unique-ID", kOutbound}, {"Call-Direction", "outbound"}});
    DeliverChanged(
        "0019-CHANNEL_STATE.raw",
        {{"Unique-ID", kOutbound}, {"Call-Direction", "outbound"}, {"Channel-State", "CS_DESTROY"}});
  }
};

TEST_F(WholeCall, LeavesNoRecordBehindAndDtmfEndsWithIt) {
  Begin();
  EXPECT_EQ(agent->events().freeswitch_channels().size(), 2u);
  EXPECT_TRUE(agent->SendDtmf("1001@127.0.0.1", "1"));
  EXPECT_TRUE(agent->SendDtmf("1002@127.0.0.1", "2"));
  End();
  EXPECT_TRUE(agent->events().freeswitch_channels().empty());
  EXPECT_FALSE(agent->SendDtmf("1001@127.0.0.1", "1"));
  EXPECT_FALSE(agent->SendDtmf("1002@127.0.0.1", "2"));
  EXPECT_EQ(Queued(), (Strings{std::string("uuid_recv_dtmf ") + kInbound + " 1@250",
                               std::string("uuid_recv_dtmf ") + kOutbound + " 2@250"}));
}

TEST_F(WholeCall, ChannelsEndWithTheSwitchOrTheLink) {
  for (esl::EventType type : {esl::EventType::SHUTDOWN, esl::EventType::STARTUP}) {
    Begin();
    ASSERT_EQ(agent->events().freeswitch_channels().size(), 2u);
    Synthesise(type);
    EXPECT_TRUE(agent->events().freeswitch_channels().empty()) << esl::EventName(type);
    EXPECT_FALSE(agent->SendDtmf("1001@127.0.0.1", "1"));
  }
}

TEST_F(Channels, OnlyDtmfDigitsAreSent) {
  DeliverSample("0021-CHANNEL_CREATE.raw");
  for (const char* tone : {"0", "123456789", "ABCD", "*#"})
    EXPECT_TRUE(agent->SendDtmf("1001@127.0.0.1", tone));
  for (const char* tone : {"", "a", "E", "1 2", "1@100", "1\napi shutdown", "1\r"}) {
    EXPECT_FALSE(agent->SendDtmf("1001@127.0.0.1", tone)) << tone;
  }
  EXPECT_FALSE(agent->SendDtmf("", "1"));
  EXPECT_EQ(Queued().size(), 4u);
}

TEST_F(Channels, DriversSendTonesWhileEventsChangeTheList) {
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread driver([&] {
    while (!done) sent += agent->SendDtmf("1001@127.0.0.1", "1") ? 1 : 0;
  });
  for (int call = 0; call < 200; ++call) {
    DeliverSample("0021-CHANNEL_CREATE.raw");
    DeliverSample("0031-CHANNEL_CREATE.raw");
    DeliverSample("0056-CHANNEL_DESTROY.raw");
    Leg("CHANNEL_DESTROY", kOutbound);
  }
  done = true;
  driver.join();
  EXPECT_TRUE(agent->events().freeswitch_channels().empty());
  EXPECT_EQ(Queued().size(), static_cast<size_t>(sent.load()));
}

}  // namespace
}  // namespace eventlink_test
