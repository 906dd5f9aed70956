#pragma once
// A home beside a real FreeSWITCH: intercomd with a world on this test's
// loopback address, FreeSWITCH configured as README says (its files from
// `intercomctl freeswitch-config`), sipp endpoints, and what to print when
// something fails.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "RealFreeswitch.h"
#include "Sipp.h"
#include "support/IntercomdFixture.h"

namespace freeswitch_test {

// Two panels in the "All" group and a door station.
constexpr const char* kHome =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"kitchen-s1\" all_group=\"true\"/>"
    "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"1002\" "
    "sip_secret=\"hall-s2\" all_group=\"true\"/>"
    "<device id=\"20\" type=\"6\" name=\"Front Door\"/>"
    "<device id=\"21\" type=\"7\" parent=\"20\" driver=\"intercom.qvi\" name=\"Door\" sip_user=\"door\" "
    "sip_secret=\"door-s3\" door_station=\"true\" all_group=\"false\"/>";

std::string Setting(const std::string& name, const std::string& value);

// Waits (real time, bounded) for |done|; a loaded machine only makes it slower.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

class HomeFixture : public testing_support::IntercomdFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Switch() const { return lease_->Switch(); }
  // Where the panels and door stations are.
  std::string Endpoints() const { return lease_->Address(4); }
  // Where the home's peers are: a registrar, residences, a comm server.
  std::string Peers() const { return lease_->Address(5); }
  // A port for one endpoint (it may use the next nineteen too).
  int NextPort() { return next_port_ += 20; }

  // intercomd with |devices| beside this test's FreeSWITCH (early media
  // "stock", STUN at the suite's responder) and |settings|.
  void StartHome(const std::string& devices = kHome, const std::string& settings = "");
  // A copy of |tree| (conf-minimal or conf-vanilla) in |dir|.
  std::string CopyTree(const std::string& tree, const std::string& dir) const;
  // FreeSWITCH on a copy of the minimal tree with the files
  // `intercomctl freeswitch-config` writes; waits until the agent is attached.
  void StartFreeswitch();
  // Starts FreeSWITCH on |conf| (already prepared).
  void StartFreeswitchOn(const std::string& conf);
  // Starts the FreeSWITCH of before again and waits until the agent is attached.
  void LaunchFreeswitch();
  bool Attached();
  Json::Value Status();

  // "sofia status" shows |text|.
  bool SofiaShows(const std::string& text);

  Sipp& AddSipp(const std::string& name, const std::string& scenario, const std::string& address, int port,
                const std::vector<std::string>& args);
  // A panel that registers |user| with |secret| and, with |answer| set,
  // takes one call as that scenario says (answer.xml, ring.xml, busy.xml);
  // the panel's media goes to |rtpPort| (0: a port nobody listens on).
  Sipp* AddPanel(const std::string& user, const std::string& secret, const std::string& answer,
                 int rtpPort = 0);
  // A call from |user| to |to| (call.xml) that keeps the call |holdMs|.
  Sipp& AddCall(const std::string& user, const std::string& secret, const std::string& to, int holdMs,
                int rtpPort = 0);

  std::string root_;  // the unpacked FreeSWITCH
  std::unique_ptr<LoopbackLease> lease_;
  std::unique_ptr<StunResponder> stun_;
  std::unique_ptr<Freeswitch> freeswitch_;
  std::vector<std::unique_ptr<Sipp>> sipps_;
  int next_port_ = 10000;
};

}  // namespace freeswitch_test
