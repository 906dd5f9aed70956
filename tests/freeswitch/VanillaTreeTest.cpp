// README's "Running beside FreeSWITCH" followed on FreeSWITCH's own sample
// configuration tree: FreeSWITCH fetches everything from the agent, the
// agent logs in to its event socket, and nothing of the samples is left to
// answer what the agent does not know.

#include <algorithm>
#include <filesystem>

#include "HomeFixture.h"

namespace freeswitch_test {
namespace {

namespace fs = std::filesystem;

void Replace(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = testing_support::ReadFile(path);
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  testing_support::WriteFile(path, text);
}

using VanillaTreeTest = HomeFixture;

TEST_F(VanillaTreeTest, ReadmeLeavesOnlyTheAgentsDirectoryAndDialplan) {
  StartHome();
  const std::string conf = CopyTree("conf-vanilla", Path("freeswitch"));
  // The sample tree looks its public address up at stun.freeswitch.org at
  // every start; here it stays on this machine.
  Replace(conf + "/vars.xml", "stun:stun.freeswitch.org", Switch());

  // README, step by step: the files of freeswitch-config, then the samples
  // moved aside.
  auto written = Ctl({"freeswitch-config", conf + "/autoload_configs"});
  ASSERT_EQ(written.status, 0) << written.err;
  fs::create_directory(conf + "/samples");
  for (const char* folder : {"directory", "dialplan"}) {
    fs::rename(conf + "/" + folder, conf + "/samples/" + folder);
    fs::create_directory(conf + "/" + folder);
  }
  StartFreeswitchOn(conf);

  // The profiles are the agent's, on the controller's address (the sample
  // vars.xml would have put them on the machine's own).
  ASSERT_TRUE(Eventually([this] { return SofiaShows("sip:mod_sofia@" + Switch() + ":5060\tRUNNING"); }))
      << freeswitch_->Api("sofia status");
  EXPECT_GT(stun_->Answered(), 0) << "the external profile is the agent's, with its STUN relay";

  // A panel registers from the agent's directory; the sample user does not.
  const struct {
    const char* user;
    const char* secret;
    const char* answer;
  } registrations[] = {
      {"1001", "kitchen-s1", "SIP/2.0 200 OK"},
      {"1000", "1234", "SIP/2.0 403 Forbidden"},
  };
  for (const auto& r : registrations) {
    SCOPED_TRACE(r.user);
    Sipp& registration = AddSipp(
        std::string("register-") + r.user, "register.xml", Endpoints(), NextPort(),
        {Switch() + ":5060", "-s", r.user, "-au", r.user, "-ap", r.secret, "-key", "contact_port", "9"});
    registration.Wait();
    const auto received = registration.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), r.answer);
  }

  // A number the agent does not know is not found, at once; the sample
  // dialplan would have answered it after a pause.
  Sipp& unknown = AddCall("1001", "kitchen-s1", "4242", 100);
  unknown.Wait();
  const auto answers = unknown.Received();
  EXPECT_TRUE(std::find(answers.begin(), answers.end(), "SIP/2.0 404 Not Found") != answers.end())
      << unknown.Messages();

  // The sample user brian's address range is not among the agent's domains.
  EXPECT_NE(freeswitch_->Api("acl 192.0.2.7 domains").find("false"), std::string::npos);
}

}  // namespace
}  // namespace freeswitch_test
