// The comm server manager against a real (unstarted) event link and a
// recording system manager: the mode transitions, the residence controller
// and event requests with their refusals, remote events and the saved state.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commserver/CommserverManager.h"
#include "commserver/CommserverText.h"
#include "eventlink/esl_encapsulator.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/System.h"

namespace {

using namespace qv_videointercom;
using Strings = std::vector<std::string>;

// As the transition table shows, kServerModel accepts a Server request, while kOtherModel turns
// one into Disabled.
constexpr const char* kServerModel = "Quorvane LX-7";
constexpr const char* kOtherModel = "Quorvane Mini";

// One manager with its own link and recording sysman.
struct Rig {
  // Every qv system call is routed to a recorder that joins its words with single spaces into
  // |sysman| and reports status 0, e.g. {"sysman","enable","stunserver"} becomes "sysman enable
  // stunserver".
  Rig() {
    qv::SetSystemRunner([this](const Strings& words) {
      std::string line;
      for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
      sysman.push_back(line);
      return 0;
    });
  }
  // The runner is set back to null so no later test records into a destroyed Rig.
  ~Rig() { qv::SetSystemRunner(nullptr); }

  Strings Commands() const { return link->queued_commands(); }
  std::vector<event_socket_patron::InfoEvent> Infos() const { return link->queued_info_events(); }
  Strings ControllerNames() const {
    Strings names;
    for (const auto& controller : manager.CopyControllers()) names.push_back(controller.GetName());
    return names;
  }

  // Declared before |link| so it is destroyed after the link that holds its address.
  esl_encapsulator handle;
  // The event callback ignores its event and the dispatch callback never runs its function, so
  // commands and INFO events stay queued where Commands and Infos read them.
  std::shared_ptr<event_socket_patron> link =
      std::make_shared<event_socket_patron>([](const esl::Event&) {}, [](std::function<void()>) {}, &handle);
  // Declared after |link| so the manager is built with the already constructed link.
  CommserverManager manager{link};
  Strings sysman;
};

// Texts are pasted in unescaped, so tests write entities such as &quot; themselves to get special
// characters into the parsed values.
std::string Controller(const std::string& name, const std::string& address, const std::string& extension,
                       const std::string& group = "All") {
  return "<controller><name>" + name + "</name><address>" + address + "</address><extension>" + extension +
         "</extension><group>" + group + "</group></controller>";
}

std::string Controllers(const std::string& entries) {
  return "<controllers>" + entries + "</controllers>";
}

// Every parameter goes in as a STRING, so an extension "41" is passed as text, not as a number.
qv::CmdMessage Message(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& params) {
  qv::CmdMessage message(name);
  for (const auto& [key, value] : params) message.AddParam(key, "STRING", value);
  return message;
}

// Each cell gets a fresh Rig set to |from|, sends |request| for |model|, then checks the mode, the
// reply, the single sysman command and the two queued link commands.
TEST(CommserverManager, ModeTransitionsRunTheirSysmanWordAndProfileAction) {
  struct Cell {
    CommserverMode from;
    std::string request;
    std::string model;
    CommserverMode to;  // the mode afterwards; a refusal keeps |from|
    std::string word;   // "": refused
  };
  // Rows show that names are matched case-sensitively ("server" and "Bogus" fail) and a request
  // for the mode already held fails without commands. NotSet still accepts Disabled, and Server on
  // kOtherModel becomes Disabled with "disable" unless the mode already is Server, where it fails.
  const std::vector<Cell> table = {
      {NotSet, "Client", kServerModel, Client, "enable"},
      {NotSet, "Server", kServerModel, Server, "enable"},
      {NotSet, "Server", kOtherModel, Disabled, "disable"},
      {NotSet, "Disabled", kServerModel, Disabled, "disable"},
      {NotSet, "", kServerModel, NotSet, ""},
      {Disabled, "Client", kServerModel, Client, "enable"},
      {Disabled, "Server", "Quorvane MX-12", Server, "enable"},
      {Disabled, "Server", kOtherModel, Disabled, "disable"},
      {Disabled, "Disabled", kServerModel, Disabled, ""},
      {Disabled, "", kServerModel, Disabled, ""},
      {Client, "Client", kServerModel, Client, ""},
      {Client, "Server", "Quorvane ARC 7", Server, "enable"},
      {Client, "Server", kOtherModel, Disabled, "disable"},
      {Client, "Disabled", kServerModel, Disabled, "disable"},
      {Client, "", kServerModel, Client, ""},
      {Client, "server", kServerModel, Client, ""},
      {Server, "Client", kServerModel, Client, "enable"},
      {Server, "Server", kServerModel, Server, ""},
      {Server, "Server", kOtherModel, Server, ""},
      {Server, "Disabled", kServerModel, Disabled, "disable"},
      {Server, "", kServerModel, Server, ""},
      {Server, "Bogus", kServerModel, Server, ""},
  };
  for (const Cell& cell : table) {
    SCOPED_TRACE(std::string(CommserverModeText(cell.from)) + " <- \"" + cell.request + "\" on " +
                 cell.model);
    Rig rig;
    rig.manager.SetMode(cell.from);
    const std::string result = rig.manager.SetModeRequest(cell.request, cell.model);
    EXPECT_EQ(rig.manager.GetMode(), cell.to);
    if (cell.word.empty()) {
      EXPECT_EQ(result, "fail");
      EXPECT_TRUE(rig.sysman.empty());
      EXPECT_TRUE(rig.Commands().empty());
      continue;
    }
    // "enable" pairs with the profile's start and "disable" with stop, e.g. Client to Server runs
    // "sysman enable stunserver" and queues reloadacl then "sofia profile commserver start
    // reloadxml".
    const std::string action = cell.word == "enable" ? "start" : "stop";
    EXPECT_EQ(result, "success");
    EXPECT_EQ(rig.sysman, Strings{"sysman " + cell.word + " stunserver"});
    EXPECT_EQ(rig.Commands(), (Strings{"reloadacl", "sofia profile commserver " + action + " reloadxml"}));
  }
}

// SetMode alone leaves the manager uninitialised, so the mode reads "Not Set"; LateInitialize with
// no state then gives Disabled without any sysman call.
TEST(CommserverManager, ModeReadsNotSetUntilInitialised) {
  Rig rig;
  rig.manager.SetMode(Client);
  EXPECT_EQ(rig.manager.GetModeRequest()->GetChildData("mode"), "Not Set");
  rig.manager.LateInitialize(nullptr, kServerModel);
  EXPECT_EQ(rig.manager.GetModeRequest()->GetChildData("mode"), "Disabled");
  EXPECT_TRUE(rig.sysman.empty());
}

TEST(CommserverManager, AddChecksEveryControllerBeforeAddingAny) {
  Rig rig;
  ASSERT_EQ(rig.manager.AddResidenceControllerRequest(Controllers(Controller("Smith", "192.168.1.31", "31"))),
            "success");
  // A successful add queues reloadacl and a rescan of the commserver profile, which is what later
  // size checks count from.
  EXPECT_EQ(rig.Commands(), (Strings{"reloadacl", "sofia profile commserver rescan"}));

  const std::string good = Controller("Jones", "192.168.1.32", "32");
  const std::string last = Controller("Brown", "brown.example.net", "33");
  // Each refused entry sits between two valid ones, so the refusal must also keep the earlier
  // Jones from being added.
  const Strings refused = {
      Controller("Lee", "192.168.1.34", "0"),         // no extension
      Controller("Lee", "192.168.1.34", "x"),         // no extension either
      Controller("Smith", "192.168.1.34", "34"),      // name in use
      Controller("Jones", "192.168.1.34", "34"),      // twice in the request
      Controller("Le e", "192.168.1.34", "34"),       // blank
      Controller("Lee/x", "192.168.1.34", "34"),      // slash
      Controller("Lee&quot;", "192.168.1.34", "34"),  // quote
      Controller("Lee&lt;", "192.168.1.34", "34"),    // angle bracket
      Controller("Lee&amp;", "192.168.1.34", "34"),   // ampersand
      Controller("Lee&#10;x", "192.168.1.34", "34"),  // line feed
      Controller("", "192.168.1.34", "34"),           // no name
      Controller("Lee", "", "34"),                    // no address
      Controller("Lee", "192.168.1.34 x", "34"),      // blank in the address
      Controller("Lee", "192.168.1.34&#13;", "34"),   // carriage return
      Controller("Lee", "300.1.1.1", "34"),           // neither address nor name
      Controller("Lee", "-bad.example", "34"),        // not a host name
      Controller("Lee", "a_b.example", "34"),         // not a host name
  };
  for (const std::string& middle : refused) {
    SCOPED_TRACE(middle);
    EXPECT_EQ(rig.manager.AddResidenceControllerRequest(Controllers(good + middle + last)), "fail");
    EXPECT_EQ(rig.ControllerNames(), Strings{"Smith"});
  }
  // These two commands come from the first add; none of the seventeen refusals added any.
  EXPECT_EQ(rig.Commands().size(), 2u) << "a refused request queues nothing";

  // Any root whose first child holds the entries; malformed or empty input fails.
  EXPECT_EQ(rig.manager.AddResidenceControllerRequest("<data>" + Controllers(good + last) + "</data>"),
            "success");
  EXPECT_EQ(rig.ControllerNames(), (Strings{"Smith", "Jones", "Brown"}));
  // Empty text, an unclosed root and an empty list each fail.
  for (const std::string& bad : {std::string(), std::string("<controllers>"), Controllers("")})
    EXPECT_EQ(rig.manager.AddResidenceControllerRequest(bad), "fail") << bad;
}

TEST(CommserverManager, EditRefusesMissingExtensionsBadTextsAndNamesOfOthers) {
  Rig rig;
  ASSERT_EQ(rig.manager.AddResidenceControllerRequest(Controllers(Controller("Smith", "192.168.1.31", "31") +
                                                                  Controller("Jones", "192.168.1.32", "32"))),
            "success");
  // |queued| counts the add's commands so later checks look only at what the edits add.
  const size_t queued = rig.Commands().size();
  using Params = std::vector<std::pair<std::string, std::string>>;
  auto edit = [](const std::string& original, const std::string& name, const std::string& address,
                 const std::string& extension) {
    return Params{{"original", original},
                  {"name", name},
                  {"address", address},
                  {"extension", extension},
                  {"group", "Upstairs"}};
  };
  // Refused in turn: an unknown original, a new name held by Jones, extension 0, an empty
  // extension, a blank in the name, a line feed in the address and a non-address.
  for (const Params& params :
       {edit("Nobody", "Nobody", "192.168.1.40", "40"), edit("Smith", "Jones", "192.168.1.40", "40"),
        edit("Smith", "Smith", "192.168.1.40", "0"), edit("Smith", "Smith", "192.168.1.40", ""),
        edit("Smith", "Sm ith", "192.168.1.40", "40"), edit("Smith", "Smith", "192.168.1.40\nx", "40"),
        edit("Smith", "Smith", "not an address", "40")}) {
    EXPECT_EQ(rig.manager.EditResidenceControllerRequest(Message("EDIT", params)), "fail")
        << params[1].second;
  }
  EXPECT_EQ(rig.Commands().size(), queued);
  // The failed edits left Smith's stored address at 192.168.1.31.
  EXPECT_EQ(rig.manager.CopyControllers()[0].GetAddress(), "192.168.1.31");

  ASSERT_EQ(
      rig.manager.EditResidenceControllerRequest(Message("EDIT", edit("Smith", "Smythe", "10.0.0.5", "41"))),
      "success");
  const auto controllers = rig.manager.CopyControllers();
  EXPECT_EQ(controllers[0].GetName(), "Smythe");
  EXPECT_EQ(controllers[0].GetAddress(), "10.0.0.5");
  EXPECT_EQ(controllers[0].GetExtension(), 41);
  EXPECT_EQ(controllers[0].GetGroup(), "Upstairs");
  const Strings commands = rig.Commands();
  // An accepted edit queues reloadacl, removes the gateway under the old name Smith, then rescans.
  EXPECT_EQ(
      Strings(commands.begin() + static_cast<long>(queued), commands.end()),
      (Strings{"reloadacl", "sofia profile commserver killgw Smith", "sofia profile commserver rescan"}));
  // Keeping its own name is no clash.
  EXPECT_EQ(
      rig.manager.EditResidenceControllerRequest(Message("EDIT", edit("Smythe", "Smythe", "10.0.0.6", "41"))),
      "success");
}

TEST(CommserverManager, RemoveFailsForUnknownNamesAndRefusesUnusableOnes) {
  Rig rig;
  ASSERT_EQ(rig.manager.AddResidenceControllerRequest(Controllers(Controller("Smith", "192.168.1.31", "31"))),
            "success");
  const size_t queued = rig.Commands().size();

  // An unknown name fails yet still queues a killgw for it, so the count rises by one; the
  // unusable name and the empty input add nothing.
  EXPECT_EQ(rig.manager.RemoveResidenceControllerRequest(Controllers(Controller("Nobody", "", ""))), "fail");
  EXPECT_EQ(rig.Commands().back(), "sofia profile commserver killgw Nobody");
  EXPECT_EQ(rig.manager.RemoveResidenceControllerRequest(
                Controllers("<controller><name>Smith x</name></controller>")),
            "fail");
  EXPECT_EQ(rig.manager.RemoveResidenceControllerRequest(""), "fail");
  EXPECT_EQ(rig.Commands().size(), queued + 1);
  EXPECT_EQ(rig.ControllerNames(), Strings{"Smith"});

  // A request mixing a known and an unknown name succeeds: a killgw for each in request order,
  // then one reloadacl and one rescan.
  EXPECT_EQ(rig.manager.RemoveResidenceControllerRequest(Controllers(
                "<controller><name>Smith</name></controller><controller><name>Gone</name></controller>")),
            "success");
  EXPECT_TRUE(rig.ControllerNames().empty());
  const Strings commands = rig.Commands();
  EXPECT_EQ(Strings(commands.begin() + static_cast<long>(queued) + 1, commands.end()),
            (Strings{"sofia profile commserver killgw Smith", "sofia profile commserver killgw Gone",
                     "reloadacl", "sofia profile commserver rescan"}));
}

// Ids start at 500001; after restoring ids 500001 and 500007 the next is 500008, one past the
// highest rather than past the count.
TEST(CommserverManager, EventIdsCountOnFromTheHighestKnown) {
  Rig rig;
  ASSERT_EQ(rig.manager.AddEventRequest("Gate"), "success");
  EXPECT_EQ(rig.manager.FindEvent("Gate")->GetId(), 500001u);
  auto event = rig.manager.GetEventsRequest()->GetChild("event");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->GetAttribute("id"), "500001");
  EXPECT_EQ(event->GetChildData("name"), "Gate");

  auto state = qv::CreateXmlDocument(
                   "<commserver><mode>Disabled</mode><events><event id=\"500001\"><name>Gate</name></event>"
                   "<event id=\"500007\"><name>Garage</name></event></events></commserver>")
                   ->GetRoot();
  Rig restored;
  restored.manager.LateInitialize(state, kServerModel);
  ASSERT_EQ(restored.manager.AddEventRequest("Alarm"), "success");
  EXPECT_EQ(restored.manager.FindEvent("Alarm")->GetId(), 500008u);
}

TEST(CommserverManager, EventRequestsRefuseEmptyNamesLineBreaksAndClashes) {
  Rig rig;
  ASSERT_EQ(rig.manager.AddEventRequest("Gate"), "success");
  ASSERT_EQ(rig.manager.AddEventRequest("Garage"), "success");
  EXPECT_EQ(rig.manager.AddEventRequest(""), "fail");
  // A name carrying CR LF and a header line is refused, as the edit with a line feed is below.
  EXPECT_EQ(rig.manager.AddEventRequest("Gate\r\nX-Forged: 1"), "fail");
  for (const auto& [original, name] : std::vector<std::pair<std::string, std::string>>{
           {"Nothing", "Other"}, {"Gate", ""}, {"Gate", "Garage"}, {"Gate", "Ga\nte"}}) {
    EXPECT_EQ(rig.manager.EditEventRequest(Message("EDIT", {{"original", original}, {"name", name}})), "fail")
        << original << " -> " << name;
  }
  EXPECT_EQ(rig.manager.EditEventRequest(Message("EDIT", {{"original", "Gate"}, {"name", "Front gate"}})),
            "success");
  EXPECT_EQ(rig.manager.FindEvent("Front gate")->GetId(), 500001u);
  EXPECT_EQ(rig.manager.RemoveEventRequest("Front gate"), "success");
  // Removing a name that is already gone still answers success, unlike removing an unknown
  // controller.
  EXPECT_EQ(rig.manager.RemoveEventRequest("Front gate"), "success");
  ASSERT_EQ(rig.manager.CopyEvents().size(), 1u);
  EXPECT_EQ(rig.manager.CopyEvents()[0].GetName(), "Garage");
  EXPECT_TRUE(rig.Commands().empty()) << "events concern no FreeSWITCH document";
}

TEST(CommserverManager, RemoteEventGoesToTheServerWithTheStunAddressWhenKnown) {
  Rig rig;
  auto event = [] {
    auto message = std::make_shared<qv::CmdMessage>("SEND_REMOTE_EVENT");
    message->AddParam("name", "STRING", "Gate");
    message->AddParam("id", "INTEGER", "500001");
    return message;
  };
  // With no stored server address the send fails and queues no INFO.
  EXPECT_EQ(rig.manager.SendEventRequest(event(), "192.168.1.20"), "fail") << "no server to send to";
  ASSERT_EQ(rig.manager.SetAddressRequest("192.168.1.10"), "success");

  // Both sends go as INFO from the given host to the stored address; only the one after
  // SetStunAddress adds a from parameter holding the STUN address.
  ASSERT_EQ(rig.manager.SendEventRequest(event(), "192.168.1.20"), "success");
  rig.manager.SetStunAddress("203.0.113.7");
  ASSERT_EQ(rig.manager.SendEventRequest(event(), "192.168.1.20"), "success");
  const auto infos = rig.Infos();
  ASSERT_EQ(infos.size(), 2u);
  for (const auto& info : infos) {
    EXPECT_EQ(info.to_host, "192.168.1.10");
    EXPECT_EQ(info.from_host, "192.168.1.20");
  }
  auto plain = qv::CmdMessage::FromXml(infos[0].body);
  auto stunned = qv::CmdMessage::FromXml(infos[1].body);
  ASSERT_TRUE(plain && stunned);
  EXPECT_EQ(plain->GetName(), "SEND_REMOTE_EVENT");
  EXPECT_EQ(plain->GetParamString("name"), "Gate");
  EXPECT_EQ(plain->GetParamNumber("id"), 500001);
  EXPECT_FALSE(plain->ParamExists("from"));
  EXPECT_EQ(stunned->GetParamString("from"), "203.0.113.7");

  auto forged = event();
  forged->AddParam("name", "STRING", "Gate\r\nX-Forged: 1");
  // The CR LF name is refused, so the INFO count stays at two.
  EXPECT_EQ(rig.manager.SendEventRequest(forged, "192.168.1.20"), "fail");
  EXPECT_EQ(rig.Infos().size(), 2u);
}

TEST(CommserverManager, AddressRequestsStoreOnlyUsableAddresses) {
  Rig rig;
  // Refused in turn: empty, a CR LF tail, a blank, an octet of 300 and a slash; none queues a
  // command.
  for (const char* bad : {"", "192.168.1.10\r\nX", "a b", "10.0.0.300", "host/name"})
    EXPECT_EQ(rig.manager.SetAddressRequest(bad), "fail") << bad;
  EXPECT_TRUE(rig.Commands().empty());
  EXPECT_EQ(rig.manager.SetAddressRequest("commserver.example.net"), "success");
  EXPECT_EQ(rig.manager.GetAddressRequest()->GetChildData("address"), "commserver.example.net");
  // Storing an address queues reloadacl and a profile restart with reloadxml.
  EXPECT_EQ(rig.Commands(), (Strings{"reloadacl", "sofia profile commserver restart reloadxml"}));
}

TEST(CommserverManager, LegacyAddressIsStoredAndReloaded) {
  Rig rig;
  rig.manager.SetMode(Disabled);
  EXPECT_EQ(rig.manager.GetLegacyAddressRequest()->GetChildData("useServer"), "0");
  EXPECT_EQ(rig.manager.GetLegacyAddressRequest()->GetChildData("ipAddress"), "127.0.0.1");

  // A new address with true switches Disabled to Client and stores the address, with no sysman
  // call.
  EXPECT_TRUE(rig.manager.SetLegacyAddressRequest("192.168.1.10", true));
  EXPECT_EQ(rig.manager.GetMode(), Client);
  EXPECT_EQ(rig.manager.GetState()->GetChildData("address"), "192.168.1.10");
  EXPECT_EQ(rig.manager.GetLegacyAddressRequest()->GetChildData("useServer"), "1");
  EXPECT_EQ(rig.manager.GetLegacyAddressRequest()->GetChildData("ipAddress"), "192.168.1.10");
  EXPECT_EQ(rig.Commands(), (Strings{"reloadacl", "sofia profile commserver restart reloadxml"}));

  // The same address again, an empty one and a bad one each return false and queue nothing more.
  EXPECT_FALSE(rig.manager.SetLegacyAddressRequest("192.168.1.10", true)) << "unchanged";
  EXPECT_FALSE(rig.manager.SetLegacyAddressRequest("", true));
  EXPECT_FALSE(rig.manager.SetLegacyAddressRequest("bad address", true));
  EXPECT_EQ(rig.Commands().size(), 2u);
  EXPECT_TRUE(rig.sysman.empty());
}

TEST(CommserverManager, SavedStateComesBackInEveryMode) {
  // For each model and mode, the state saved by one manager is restored into a fresh Rig and
  // compared.
  for (const std::string& model : {std::string(kServerModel), std::string(kOtherModel)}) {
    for (CommserverMode mode : {Disabled, Client, Server}) {
      SCOPED_TRACE(std::string(CommserverModeText(mode)) + " on " + model);
      Rig before;
      before.manager.LateInitialize(nullptr, model);
      ASSERT_EQ(before.manager.AddResidenceControllerRequest(Controllers(
                    Controller("Smith", "192.168.1.31", "31") + Controller("Jones", "jones.lan", "32"))),
                "success");
      ASSERT_EQ(before.manager.AddEventRequest("Gate"), "success");
      ASSERT_EQ(before.manager.AddEventRequest("Garage"), "success");
      ASSERT_EQ(before.manager.SetAddressRequest("192.168.1.10"), "success");
      before.manager.SetMode(mode);
      const std::string saved = before.manager.GetState()->OuterXml();

      Rig after;
      after.manager.LateInitialize(qv::CreateXmlDocument(saved)->GetRoot(), model);
      // A saved Server on a model without server support comes back Disabled, and then the saved
      // XML is not compared.
      const CommserverMode expected = mode == Server && model != kServerModel ? Disabled : mode;
      EXPECT_EQ(after.manager.GetMode(), expected);
      // The restored address is the stored one only in Client; in Disabled and Server it reads
      // empty.
      EXPECT_EQ(after.manager.GetAddress(), mode == Client ? "192.168.1.10" : "");
      EXPECT_EQ(after.ControllerNames(), (Strings{"Smith", "Jones"}));
      EXPECT_EQ(after.manager.CopyControllers()[1].GetExtension(), 32);
      // Garage was the second event added, so it keeps id 500002.
      EXPECT_EQ(after.manager.FindEvent("Garage")->GetId(), 500002u);
      // Restoring runs exactly one sysman command for the resulting mode, and only Server queues
      // the profile start.
      EXPECT_EQ(after.sysman,
                Strings{expected == Server ? "sysman enable stunserver" : "sysman disable stunserver"});
      EXPECT_EQ(after.Commands(), expected == Server ? Strings{"sofia profile commserver start"} : Strings{});
      if (expected == mode) {
        EXPECT_EQ(after.manager.GetState()->OuterXml(), saved);
      }
    }
  }
}

TEST(CommserverManager, ServerStateWaitsForTheControllerName) {
  Rig rig;
  auto state =
      qv::CreateXmlDocument("<commserver><mode>Server</mode><controllers/><events/></commserver>")->GetRoot();
  // With model "NA" a saved Server state stays uninitialised and runs nothing; the second call
  // with a server model completes it.
  rig.manager.LateInitialize(state, "NA");
  EXPECT_FALSE(rig.manager.IsInitialized());
  EXPECT_TRUE(rig.sysman.empty());
  rig.manager.LateInitialize(state, kServerModel);
  EXPECT_TRUE(rig.manager.IsInitialized());
  EXPECT_EQ(rig.manager.GetMode(), Server);
}

TEST(CommserverText, NamesAndAddresses) {
  // Non-ASCII letters, hyphens, dots, underscores and apostrophes are allowed in names.
  for (const char* name : {"Smith", "Résidence-12", "a.b_c", "O'Neil"})
    EXPECT_TRUE(IsCommserverName(name)) << name;
  // Blanks, tabs, slash, quote, angle brackets, ampersand, CR and LF are refused in names.
  for (const char* name : {"", "a b", "a\tb", "a/b", "a\"b", "a<b", "a>b", "a&b", "a\rb", "a\nb"})
    EXPECT_FALSE(IsCommserverName(name)) << name;
  for (const char* address :
       {"192.168.1.31", "host", "commserver.example.net", "a-1.example", "x.y.example1"})
    EXPECT_TRUE(IsCommserverAddress(address)) << address;
  // Refused: incomplete or five-part quads, an octet above 255, a trailing blank, empty labels or
  // a trailing dot, hyphens at a label's edge, underscores, IPv6 and URIs.
  for (const char* address : {"", "192.168.1", "1.2.3.4.5", "256.1.1.1", "10.0.0.1 ", "host.", ".host",
                              "-a.b", "a-.b", "a_b", "a..b", "::1", "sip:host"})
    EXPECT_FALSE(IsCommserverAddress(address)) << address;
}

}  // namespace
