// The SIP domain follows the controller's address on the real daemon.

#include <sys/stat.h>

#include "kestrin/XmlNode.h"
#include "support/IntercomdFixture.h"

namespace {

using testing_support::IntercomdFixture;
using testing_support::ReadFile;
using testing_support::WriteFile;
using Strings = std::vector<std::string>;

constexpr const char* kDevices =
    "<device id=\"11\" type=\"7\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" "
    "sip_secret=\"s1\"/>"
    "<device id=\"12\" type=\"7\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"1002\" sip_secret=\"s2\"/>"
    "<device id=\"30\" type=\"7\" driver=\"quorvane_agent_identity.qvi\"><user email=\"ann@example.com\"/>"
    "</device>";

// Collects the text of |child| from each child of the root, in document order. XML that does not
// parse yields an empty list, which then fails the comparison.
Strings Column(const std::string& xml, const std::string& child) {
  Strings values;
  auto document = qv::CreateXmlDocument(xml);
  if (!document || !document->GetRoot()) return values;
  for (const auto& entry : document->GetRoot()->GetChildren()) values.push_back(entry->GetChildData(child));
  return values;
}

class AddressE2E : public IntercomdFixture {
 protected:
  // A system manager that records each request, one line each.
  std::string RecordingSysman() {
    std::string script = Path("sysman");
    // The script appends its arguments, one call per line, which gives log lines such as "disable
    // freeswitch".
    WriteFile(script, "#!/bin/sh\necho \"$*\" >> " + Path("sysman.log") + "\n");
    ::chmod(script.c_str(), 0755);
    return "<setting name=\"sysman\">" + script + "</setting>";
  }
  // Only status 2 is flagged; 0 and 1 both pass, and the output is returned either way.
  std::string Out(std::vector<std::string> args) {
    auto result = Ctl(std::move(args));
    EXPECT_NE(result.status, 2) << result.err;
    return result.out;
  }
};

TEST_F(AddressE2E, AnAddressChangeMovesEveryEndpointAndRestartsFreeswitch) {
  // Settings later in the list win: the recording sysman replaces /bin/true.
  Start(World(kDevices, RecordingSysman()));
  EXPECT_EQ(Column(Out({"GET_DEVICES"}), "key"), (Strings{"1001@192.168.1.20", "1002@192.168.1.20"}));
  Out({"ADD_MOBILE_USER", "callerId=Ann", "email=ann@example.com"});
  Out({"CREATE_GROUP", "name=Pair"});
  Out({"ADD_DEVICE_TO_GROUP", "name=Pair", "deviceId=11"});
  // Emptying the log leaves only the requests that the address change makes.
  WriteFile(Path("sysman.log"), "");

  EXPECT_EQ(Ctl({"event", "ip-changed", "192.168.1.30"}).status, 0);
  // The event runs on the agent's queue; the next request queues behind it.
  EXPECT_EQ(Column(Out({"GET_DEVICES"}), "key"),
            (Strings{"1001@192.168.1.30", "1002@192.168.1.30", "ann.example.com@192.168.1.30"}));
  // Order matters: freeswitch is disabled, then killed, then enabled again.
  EXPECT_EQ(ReadFile(Path("sysman.log")), "disable freeswitch\nkill freeswitch\nenable freeswitch\n");
  std::string groups = Out({"GET_GROUPS"});
  EXPECT_NE(groups.find("<sipAOR>Pair@192.168.1.30</sipAOR>"), std::string::npos) << groups;
  EXPECT_EQ(groups.find("192.168.1.20"), std::string::npos) << groups;
  EXPECT_EQ(Column(Out({"GET_EXDEVICES"}), "sipAOR"), (Strings{"ann.example.com@192.168.1.30"}));
  std::string journal = Out({"journal"});
  // The second search starts past the first hit, so the journal must hold SET_SIP_PROXY_IP for the
  // new address at least twice.
  std::size_t first = journal.find("SET_SIP_PROXY_IP sipproxyip=192.168.1.30");
  EXPECT_NE(first, std::string::npos) << journal;
  EXPECT_NE(journal.find("SET_SIP_PROXY_IP sipproxyip=192.168.1.30", first + 1), std::string::npos)
      << journal;

  EXPECT_EQ(Stop(), 0) << Log();
  // Read after the stop, the saved state must no longer hold the old address anywhere.
  std::string state = ReadFile(Path("state.xml"));
  EXPECT_EQ(state.find("192.168.1.20"), std::string::npos) << state;
  // After a restart on the new address nothing moves back.
  Start(World(kDevices, RecordingSysman()), {"--ip", "192.168.1.30"});
  EXPECT_EQ(Column(Out({"GET_DEVICES"}), "key"),
            (Strings{"1001@192.168.1.30", "1002@192.168.1.30", "ann.example.com@192.168.1.30"}));
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
