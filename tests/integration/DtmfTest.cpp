// DTMF from intercomctl into a live call, with fsemu as the switch.

#include <thread>

#include "fsemu/EslServer.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;

constexpr const char* kPanels =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>"
    "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"1002\" "
    "sip_secret=\"s2\"/>";
constexpr const char* kInbound = "3a5b3e1c-0d6f-4c55-9a4e-5a0b6f9d1c01";
constexpr const char* kOutbound = "7c9e1f2a-4b3d-4e8f-a1c2-d3e4f5a6b702";

class DtmfE2E : public IntercomdFixture {
 protected:
  void SetUp() override {
    IntercomdFixture::SetUp();
    StartSwitch();
    if (HasFatalFailure()) return;
    Start(World(kPanels));
    ASSERT_TRUE(server_->WaitForClient(20000)) << Log();
  }

  // The channel events reach the agent on its own queue, some time after the
  // switch sent them: asks until the answer is |status| (bounded).
  testing_support::ProcessResult DtmfUntil(int status, const std::string& aor, const std::string& tones) {
    testing_support::ProcessResult result;
    for (int attempt = 0; attempt < 200; ++attempt) {
      result = Ctl({"dtmf", aor, tones});
      if (result.status == status) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return result;
  }

  // Once the agent has subscribed to the event.
  bool Emit(const esl::HeaderList& headers) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (server_->EmitEvent(headers) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  bool SwitchWasSent(const std::string& line) {
    return server_->WaitFor(
        [&](const std::vector<fsemu::EslCommand>& commands) {
          for (const auto& command : commands) {
            if (command.line.find(line) != std::string::npos) return true;
          }
          return false;
        },
        10000);
  }
};

TEST_F(DtmfE2E, TonesGoIntoTheLiveCallOfEitherEndUntilItEnds) {
  // Before any call: no live call.
  EXPECT_EQ(Ctl({"dtmf", "1001@192.168.1.20", "1"}).status, 1);

  // Kitchen calls Hall: the inbound leg from Kitchen, the outbound one to Hall.
  ASSERT_TRUE(Emit({{"Event-Name", "CHANNEL_CREATE"},
                    {"Unique-ID", kInbound},
                    {"Call-Direction", "inbound"},
                    {"variable_sip_from_uri", "1001@192.168.1.20:5060"},
                    {"variable_sip_to_uri", "1002@192.168.1.20"}}));
  ASSERT_TRUE(Emit({{"Event-Name", "CHANNEL_CREATE"},
                    {"Unique-ID", kOutbound},
                    {"Call-Direction", "outbound"},
                    {"Other-Leg-Unique-ID", kInbound}}));
  auto caller = DtmfUntil(0, "1001@192.168.1.20", "1#");
  EXPECT_EQ(caller.status, 0) << caller.err;
  EXPECT_TRUE(SwitchWasSent(std::string("api uuid_recv_dtmf ") + kInbound + " 1#@250"));
  auto called = DtmfUntil(0, "1002@192.168.1.20", "*9");
  EXPECT_EQ(called.status, 0) << called.err;
  EXPECT_TRUE(SwitchWasSent(std::string("api uuid_recv_dtmf ") + kOutbound + " *9@250"));
  EXPECT_NE(Ctl({"journal"}).out.find("DTMF 1# sent"), std::string::npos);  // the panel itself sent it

  // Not DTMF, or not the right arguments: refused before anything is sent.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"dtmf", "1001@192.168.1.20", "1;hangup"},
                                             {"dtmf", "1001@192.168.1.20", ""},
                                             {"dtmf", "1001@192.168.1.20"},
                                             {"dtmf", "1001@192.168.1.20", "1", "2"}}) {
    auto refused = Ctl(bad);
    EXPECT_EQ(refused.status, 2) << bad.back();
    EXPECT_NE(refused.err, "");
  }

  ASSERT_TRUE(Emit({{"Event-Name", "CHANNEL_DESTROY"}, {"Unique-ID", kInbound}}));
  ASSERT_TRUE(Emit({{"Event-Name", "CHANNEL_DESTROY"}, {"Unique-ID", kOutbound}}));
  auto ended = DtmfUntil(1, "1001@192.168.1.20", "1");
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_EQ(ended.out, "<fail>no live call for 1001@192.168.1.20</fail>\n");
  EXPECT_EQ(Ctl({"dtmf", "1002@192.168.1.20", "1"}).status, 1);
  EXPECT_EQ(Stop(), 0) << Log();
}

}  // namespace
