// The comm server's remote events on the real FreeSWITCH: an INFO from a
// residence fires the server's event as FreeSWITCH reports it, and a
// residence's events, queued while its FreeSWITCH stops, restarts or dies,
// each reach the server exactly once.

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "HomeFixture.h"

namespace freeswitch_test {
namespace {

std::string Controller(const std::string& name, const std::string& address, const std::string& extension) {
  return "data=<controllers><controller><name>" + name + "</name><address>" + address +
         "</address><extension>" + extension + "</extension><group>All</group></controller></controllers>";
}

class CommserverTest : public HomeFixture {
 protected:
  // A comm server with the residence "Smith" at the peers' address and the
  // event "Gate".
  void StartServer() {
    StartHome();
    ASSERT_EQ(Ctl({"SET_COMMSERVER_MODE", "mode=Server"}).status, 0);
    ASSERT_EQ(Ctl({"ADD_COMMSERVER_CONTROLLER", Controller("Smith", Peers(), "31")}).status, 0);
    ASSERT_EQ(Ctl({"ADD_COMMSERVER_EVENT", "name=Gate"}).status, 0);
    StartFreeswitch();
    ASSERT_TRUE(Eventually([this] { return SofiaShows("commserver\tprofile"); }));
  }

  // An INFO with "Gate" from |address| whose From names |fromHost|, sent
  // to FreeSWITCH's SIP port as a residence's switch sends it.
  void SendInfo(const std::string& address, const std::string& fromHost, const std::string& id) {
    Sipp& info = AddSipp(
        "info-" + id, "info.xml", address, NextPort(),
        {Switch() + ":5060", "-key", "event", "Gate", "-key", "id", id, "-key", "from_host", fromHost});
    EXPECT_EQ(info.Wait(), 0);
  }

  // How often the server's event "Gate" fired.
  int Firings() {
    const std::string fired = "kind=\"event\" device=\"99\" code=\"500001\">Gate</entry>";
    const std::string journal = Ctl({"journal"}).out;
    int count = 0;
    for (auto at = journal.find(fired); at != std::string::npos; at = journal.find(fired, at + 1)) ++count;
    return count;
  }

  // Sends the INFOs of others first and then the residence's own: once that
  // one has fired, the others were handled too (FreeSWITCH reports them in
  // order). Then only the residence's may have fired.
  void ExpectOnlyTheResidenceFires() {
    SendInfo(Peers(), Peers(), "7");
    EXPECT_TRUE(Eventually([this] { return Firings() >= 1; })) << Ctl({"journal"}).out;
    EXPECT_EQ(Firings(), 1);
  }
};

TEST_F(CommserverTest, AResidencesInfoFiresTheServersEvent) {
  StartServer();
  SendInfo(Endpoints(), Endpoints(), "8");
  ExpectOnlyTheResidenceFires();
}

// FreeSWITCH's RECV_INFO for an INFO outside a call carries no network
// address: one whose From names a residence but whose Contact (the address
// it was sent from) does not fires nothing.
TEST_F(CommserverTest, AnInfoThatOnlyNamesAResidenceFiresNothing) {
  StartServer();
  SendInfo(Endpoints(), Peers(), "8");
  ExpectOnlyTheResidenceFires();
}

// A residence whose comm server is a sipp taking INFOs.
class RemoteEventsTest : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    if (IsSkipped()) return;
    // The residence's commserver profile asks the server for its address.
    server_stun_ = std::make_unique<StunResponder>(Peers());
    server_ = &AddSipp("server", "server.xml", Peers(), 5060, {"-m", "1000"});
    StartHome();
    ASSERT_EQ(Ctl({"SET_COMMSERVER_MODE", "mode=Client"}).status, 0);
    ASSERT_EQ(Ctl({"SET_COMMSERVER_ADDRESS", "address=" + Peers()}).status, 0);
    ASSERT_EQ(Ctl({"ADD_COMMSERVER_EVENT", "name=Gate"}).status, 0);
    StartFreeswitch();
  }

  void Send() {
    auto sent = Ctl({"SEND_REMOTE_EVENT", "name=Gate", "id=" + std::to_string(++sent_)});
    EXPECT_EQ(sent.status, 0) << sent.err;
  }

  // Events sent before FreeSWITCH goes (gracefully or killed) and while it
  // is away. The ones before are delivered before it goes: one still in
  // flight at that instant may run and go out again, or be lost to a kill,
  // and which cannot be known (docs/operations.md).
  void GoAndComeBack(bool kill) {
    Send();
    Send();
    ASSERT_TRUE(Eventually([this] {
      const std::map<int, int> delivered = Delivered();
      return delivered.count(sent_ - 1) == 1 && delivered.count(sent_) == 1;
    })) << "events "
        << sent_ - 1 << " and " << sent_ << " never reached the server";
    if (kill) {
      freeswitch_->Kill();
    } else {
      EXPECT_EQ(freeswitch_->Stop(), 0);
    }
    ASSERT_TRUE(Eventually([this] { return !Attached(); }));
    Send();
    Send();
    LaunchFreeswitch();
  }

  // How many distinct INFOs (by Call-ID) the server got for each event id.
  std::map<int, int> Delivered() const {
    std::map<int, std::set<std::string>> calls;
    const std::string messages = server_->Messages();
    const std::string idMarker = "<name>id</name><value type=\"STRING\"><static>";
    for (auto at = messages.find("\nINFO sip:"); at != std::string::npos;
         at = messages.find("\nINFO sip:", at + 1)) {
      const auto end = messages.find("\n-----", at);
      const std::string info = messages.substr(at, end == std::string::npos ? std::string::npos : end - at);
      const auto callId = info.find("Call-ID: ");
      const auto id = info.find(idMarker);
      if (callId == std::string::npos || id == std::string::npos) continue;
      calls[std::atoi(info.c_str() + id + idMarker.size())].insert(
          info.substr(callId, info.find_first_of("\r\n", callId) - callId));
    }
    std::map<int, int> counts;
    for (const auto& [id, ids] : calls) counts[id] = static_cast<int>(ids.size());
    return counts;
  }

  // Every event sent reached the server once.
  void ExpectEachOnce() {
    std::map<int, int> once;
    for (int id = 1; id <= sent_; ++id) once[id] = 1;
    EXPECT_TRUE(Eventually([&] { return Delivered().size() == once.size(); }));
    EXPECT_EQ(Delivered(), once);
  }

  std::unique_ptr<StunResponder> server_stun_;
  Sipp* server_ = nullptr;
  int sent_ = 0;
};

TEST_F(RemoteEventsTest, EventsQueuedAcrossKillsOfFreeswitchRunOnce) {
  for (int kill = 0; kill < 3; ++kill) GoAndComeBack(true);
  Send();
  ExpectEachOnce();
}

// The commserver profile's start at FreeSWITCH's boot comes before the
// link: on attach the agent asks FreeSWITCH for the profile's address, and
// never restarts the profile for the event it could not hear.
TEST_F(RemoteEventsTest, AfterAStartTheProfilesAddressIsKnownWithoutARestart) {
  const std::string from = "<name>from</name>";
  bool carried = false;
  for (int attempt = 0; attempt < 25 && !carried; ++attempt) {
    Send();
    ASSERT_TRUE(Eventually([this] { return Delivered().count(sent_) == 1; }))
        << "event " << sent_ << " never reached the server";
    carried = server_->Messages().rfind(from) != std::string::npos;
    if (!carried) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_TRUE(carried) << "no event carried the residence's STUN address";
  EXPECT_EQ(Log().find("Reloading commserver profile"), std::string::npos);
}

// After FreeSWITCH's SHUTDOWN event (FreeSWITCH then acknowledges events
// without sending them) the link hands nothing over until the next attach.
TEST_F(RemoteEventsTest, EventsQueuedAcrossStopsAndKillsOfFreeswitchRunOnce) {
  for (int stop = 0; stop < 5; ++stop) GoAndComeBack(false);
  for (int kill = 0; kill < 3; ++kill) GoAndComeBack(true);
  Send();
  ExpectEachOnce();
}

}  // namespace
}  // namespace freeswitch_test
