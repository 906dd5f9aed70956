// Calls through the real FreeSWITCH as the agent's dialplans route them: a
// device call, a door station's ring-all and hunt groups with panels that
// answer 183, DTMF into a live call, and a door call with its snapshot.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HomeFixture.h"
#include "support/FakeCloudSupport.h"

namespace freeswitch_test {
namespace {

// The telephone events (RFC 4733) that reach an endpoint's media port, in
// order, each tone once however many packets carry it.
class RtpReceiver {
 public:
  RtpReceiver(const std::string& address, int port)
      : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ADD_FAILURE() << "cannot bind " << address << ":" << port;
    }
  }
  ~RtpReceiver() { ::close(socket_); }
  RtpReceiver(const RtpReceiver&) = delete;
  RtpReceiver& operator=(const RtpReceiver&) = delete;

  // Takes what arrived so far; 0-9 are the digits, 10 "*", 11 "#".
  const std::vector<int>& Events() {
    unsigned char packet[1500];
    ssize_t size;
    while ((size = ::recv(socket_, packet, sizeof packet, MSG_DONTWAIT)) >= 16) {
      const std::size_t header = 12 + 4 * (packet[0] & 0x0f);
      // Payload type 101: telephone-event, as every SDP of the suite offers.
      if ((packet[1] & 0x7f) != 101 || static_cast<std::size_t>(size) < header + 4) continue;
      // Every packet of one tone, its repeated end included, carries the
      // tone's timestamp.
      std::uint32_t timestamp;
      std::memcpy(&timestamp, packet + 4, sizeof timestamp);
      if (events_.empty() || timestamp != last_timestamp_) events_.push_back(packet[header]);
      last_timestamp_ = timestamp;
    }
    return events_;
  }

 private:
  int socket_;
  std::vector<int> events_;
  std::uint32_t last_timestamp_ = 0;
};

bool Has(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&start](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The status lines the caller got, in order, without 100 Trying and the
// digest challenge.
std::vector<std::string> StatusCodes(const Sipp& caller) {
  std::vector<std::string> answers;
  for (const std::string& line : caller.Received()) {
    if (line.rfind("SIP/2.0 ", 0) == 0 && line.rfind("SIP/2.0 100", 0) != 0 &&
        line.rfind("SIP/2.0 407", 0) != 0) {
      answers.push_back(line.substr(8, 3));
    }
  }
  return answers;
}

class CallTest : public HomeFixture {
 protected:
  void StartHomeAndSwitch(const std::string& devices = kHome, const std::string& settings = "") {
    StartHome(devices, settings);
    StartFreeswitch();
    ASSERT_TRUE(Eventually([this] { return SofiaShows("internal\tprofile") && SofiaShows("RUNNING"); }));
  }
};

TEST_F(CallTest, APanelCallsAnother) {
  StartHomeAndSwitch();
  Sipp* hall = AddPanel("1002", "hall-s2", "answer.xml");
  Sipp& kitchen = AddCall("1001", "kitchen-s1", "1002", 200);
  EXPECT_EQ(kitchen.Wait(), 0);
  EXPECT_EQ(hall->Wait(), 0);
  EXPECT_EQ(StatusCodes(kitchen), (std::vector<std::string>{"183", "200", "200"}));
  EXPECT_TRUE(Has(hall->Received(), "BYE ")) << "the callee was answered and hung up on";
}

// Beside a stock FreeSWITCH the door station hears ringing (183 at once)
// while every panel of a ring-all rings, each with early media of its own,
// until the first one answers.
TEST_F(CallTest, ADoorStationRingsAllPanelsAndHearsRinging) {
  StartHomeAndSwitch();
  Sipp* kitchen = AddPanel("1001", "kitchen-s1", "answer.xml");
  Sipp* hall = AddPanel("1002", "hall-s2", "ring.xml");
  Sipp& door = AddCall("door", "door-s3", "All", 200);
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(kitchen->Wait(), 0);
  EXPECT_EQ(hall->Wait(), 0);
  EXPECT_EQ(StatusCodes(door), (std::vector<std::string>{"183", "200", "200"}));
  EXPECT_TRUE(Has(kitchen->Received(), "BYE ")) << "the first panel to answer takes the call";
  EXPECT_TRUE(Has(hall->Received(), "CANCEL ")) << "the other one rang until then";
}

// A hunt goes on past a panel that answers 183 and then is busy.
TEST_F(CallTest, ADoorStationHuntsPastABusyPanel) {
  StartHomeAndSwitch();
  ASSERT_EQ(Ctl({"CREATE_GROUP", "name=Upstairs"}).status, 0);
  for (const char* member : {"deviceId=11", "deviceId=12"}) {
    ASSERT_EQ(Ctl({"ADD_DEVICE_TO_GROUP", "name=Upstairs", member}).status, 0);
  }
  ASSERT_EQ(Ctl({"SET_GROUP_RING_TYPE", "name=Upstairs", "ringType=HUNT"}).status, 0);
  Sipp* kitchen = AddPanel("1001", "kitchen-s1", "busy.xml");
  Sipp* hall = AddPanel("1002", "hall-s2", "answer.xml");
  Sipp& door = AddCall("door", "door-s3", "Upstairs", 200);
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(kitchen->Wait(), 0);
  EXPECT_EQ(hall->Wait(), 0);
  EXPECT_EQ(StatusCodes(door), (std::vector<std::string>{"183", "200", "200"}));
  EXPECT_TRUE(Has(kitchen->Received(), "ACK ")) << "the first member was asked and said busy";
  EXPECT_TRUE(Has(hall->Received(), "BYE ")) << "the second one took the call";
}

// `intercomctl dtmf` plays the tones as if the named endpoint had sent them:
// the other party of its call receives them, the endpoint itself does not.
TEST_F(CallTest, DtmfReachesTheOtherPartyOfTheNamedEndpoint) {
  StartHomeAndSwitch();
  const int hallMedia = NextPort();
  const int kitchenMedia = NextPort();
  RtpReceiver atHall(Endpoints(), hallMedia);
  RtpReceiver atKitchen(Endpoints(), kitchenMedia);
  Sipp* hall = AddPanel("1002", "hall-s2", "answer.xml", hallMedia);
  // The call lasts until the test ends it.
  Sipp& kitchen = AddCall("1001", "kitchen-s1", "1002", 600000, kitchenMedia);
  ASSERT_TRUE(Eventually([&] { return Has(hall->Received(), "ACK "); })) << "the call was not set up";

  struct {
    const char* aor;
    const char* tones;
    RtpReceiver& hears;
    std::vector<int> events;
  } cases[] = {
      {"1001", "1#", atHall, {1, 11}},
      {"1002", "5", atKitchen, {5}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.aor);
    auto sent = Ctl({"dtmf", std::string(c.aor) + "@" + Switch(), c.tones});
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_TRUE(Eventually([&] { return c.hears.Events() == c.events; }, std::chrono::seconds(20)));
  }
  EXPECT_EQ(atHall.Events(), (std::vector<int>{1, 11}));
  EXPECT_EQ(atKitchen.Events(), (std::vector<int>{5}));
  EXPECT_TRUE(kitchen.Running()) << "the call stayed up";
}

class SnapshotTest : public CallTest {
 protected:
  // A door call to a panel beside the fake cloud (answering after |delay|
  // each) with the camera beside the door station: the URL in the INVITE
  // the panel got, or empty.
  // |afterRestart|: snapshots were on when intercomd started, as in a home
  // where the door call is the first one since a start.
  std::string DoorCallSnapshotUrl(std::chrono::milliseconds delay, bool afterRestart = false) {
    cloud_ = testing_support::StartFakeCloud();
    cloud_->SetDelay(delay);
    const auto& pki = testing_support::SharedPki().pki();
    const std::string camera =
        "<device id=\"22\" type=\"7\" parent=\"20\" driver=\"camera.qvi\" name=\"Front Door Camera\" "
        "address=\"127.0.0.1\" http_port=\"" +
        std::to_string(testing_support::FreePort()) + "\" authentication_required=\"False\" image=\"" +
        image_ + "\"/>";
    StartHomeAndSwitch(std::string(kHome) + camera, Setting("cloud_locator_url", cloud_->LocatorUrl()) +
                                                        Setting("client_cert_file", pki.clientPem) +
                                                        Setting("ca_file", pki.caCert) +
                                                        Setting("snapshot_dir", Path("snapshots")));
    EXPECT_EQ(Ctl({"SET_SNAPSHOT_UPLOADER_ENABLED", "snapshot_uploader_enabled=true"}).status, 0);
    if (afterRestart) {
      EXPECT_EQ(Stop(), 0);
      cloud_->ClearRequests();
      Start(testing_support::ReadFile(Path("world.xml")), {"--ip", Switch()});
      EXPECT_TRUE(Eventually([this] { return Attached(); }));
      // Warm before the call: the token and the account's storage located.
      EXPECT_TRUE(Eventually([this] { return cloud_->Count("/accounts/current") > 0; }));
    }

    Sipp* kitchen = AddPanel("1001", "kitchen-s1", "answer.xml");
    Sipp& door = AddCall("door", "door-s3", "1001", 200);
    EXPECT_EQ(door.Wait(), 0);
    EXPECT_EQ(kitchen->Wait(), 0);
    const std::string invite = kitchen->Messages();
    const std::string header = "X-QV-Snapshot-Url: ";
    const auto at = invite.find(header);
    if (at == std::string::npos) return {};
    return invite.substr(at + header.size(), invite.find_first_of("\r\n", at) - at - header.size());
  }

  const std::string image_ = std::string(INTERCOM_SOURCE_DIR) + "/config/front-door.jpg";
  std::unique_ptr<fakecloud::FakeCloud> cloud_;  // serves the picture after the call
};

// The panel a door station calls gets the snapshot's URL in the INVITE,
// and the cloud serves the camera's picture there.
TEST_F(SnapshotTest, ADoorCallCarriesTheSnapshotUrl) {
  const std::string url = DoorCallSnapshotUrl(std::chrono::milliseconds(0));
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(testing_support::FetchFromCloud(url), testing_support::ReadFile(image_)) << url;
}

// The uploader is warm once intercomd has started: the first door call
// makes only its own requests, in time on a cloud of 300 ms a request.
TEST_F(SnapshotTest, TheFirstDoorCallAfterAStartOnASlowCloudCarriesTheSnapshotUrl) {
  const std::string url = DoorCallSnapshotUrl(std::chrono::milliseconds(300), true);
  ASSERT_FALSE(url.empty());
  EXPECT_EQ(testing_support::FetchFromCloud(url), testing_support::ReadFile(image_)) << url;
}

}  // namespace
}  // namespace freeswitch_test
