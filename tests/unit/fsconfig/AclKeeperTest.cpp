/*
 * Checks the network-lists document that acl_keeper writes. It covers a golden server-mode
 * document, the external list taken from an override gateway file or from the trunk host, and
 * which lists exist in each commserver mode. ListsOf flattens the parsed document into lists of
 * nodes. OverrideFile either puts a per-test file in place or makes sure none exists. FakeResolver
 * records each lookup and returns fixed addresses.
 */
#include "fsconfig/acl_keeper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "support/Golden.h"
#include "support/LogCapture.h"

namespace fsconfig_test {
using namespace qv_videointercom;
namespace {

using qv_videointercom::testing::LogCapture;

// List name -> its nodes as "type cidr" (or "type domain"), in order.
std::vector<std::pair<std::string, std::vector<std::string>>> ListsOf(const std::string& text) {
  // Returns nothing when Parse fails. Otherwise it walks section, configuration and network-lists,
  // and writes each node as its type plus its domain if it has one, else its cidr.
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
  auto root = Parse(text);
  if (!root) return lists;
  auto network = root->GetChild("section")->GetChild("configuration")->GetChild("network-lists");
  for (const auto& list : network->GetChildren()) {
    std::vector<std::string> nodes;
    for (const auto& node : list->GetChildren()) {
      const std::string where =
          node->HasAttribute("domain") ? node->GetAttribute("domain") : node->GetAttribute("cidr");
      nodes.push_back(node->GetAttribute("type") + " " + where);
    }
    lists.emplace_back(list->GetAttribute("name"), nodes);
  }
  return lists;
}

std::vector<std::string> Nodes(const std::string& text, const std::string& name) {
  for (auto& [list, nodes] : ListsOf(text)) {
    if (list == name) return nodes;
  }
  // Non-fatal; the empty result then makes the caller's comparison fail as well.
  ADD_FAILURE() << "no list " << name;
  return {};
}

class OverrideFile {
 public:
  // The file is named after the running test, and any leftover is removed first. So nullopt means
  // no file at all, while an empty string means an empty file.
  explicit OverrideFile(const std::optional<std::string>& content)
      : path_(::testing::TempDir() + "override_gateway_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    std::remove(path_.c_str());
    if (content) std::ofstream(path_) << *content;
  }
  ~OverrideFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Records the names asked for and answers from a fixed table.
struct FakeResolver {
  std::vector<std::string> operator()(const std::string& name) {
    asked->push_back(name);
    return answer;
  }
  // Held through a shared_ptr, so every copy of the resolver appends to the one list the test
  // reads.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  std::vector<std::string> answer;
};

TEST(AclKeeper, GoldenServerDocument) {
  AclSources sources;
  sources.commserver.mode = Server;
  sources.commserver.controllers = {
      {"Smith", "10.0.0.9", 12, "All"}, {"Jones", "1.2.3.4", 14, "Family"}, {"Twin", "10.0.0.9", 15, "All"}};
  sources.trunkSipHost = "203.0.113.9";
  // The temporary is destroyed at the end of this statement and removes its file, so the path
  // names a file that does not exist.
  sources.overrideGatewayFile = OverrideFile(std::nullopt).path();
  ExpectGolden(acl_keeper(sources).grab_all(), "acl_server.xml");
}

TEST(AclKeeper, ExternalListFromOverrideFileOrTrunk) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string trunkHost;
    std::vector<std::string> resolved;
    std::vector<std::string> external;
    std::vector<std::string> asked;
    bool error;
  };
  // A line in the override file wins over the trunk, and only its first non-empty line counts. A
  // host name in the file is logged as invalid and the trunk is used instead. A trunk name is
  // looked up as acl-<host>; the duplicate answer is dropped, IPv4 entries sort as text so .10
  // comes before .2, and IPv6 gets /128.
  const Case cases[] = {
      {"override wins", "10.1.2.3\n", "203.0.113.9", {}, {"allow 10.1.2.3/32"}, {}, false},
      {"first non-empty line", "\r\n\n10.1.2.3\r\n192.0.2.1\n", "", {}, {"allow 10.1.2.3/32"}, {}, false},
      {"host name in file", "gateway.example.com\n", "203.0.113.9", {}, {"allow 203.0.113.9/32"}, {}, true},
      {"empty file", "", "203.0.113.9", {}, {"allow 203.0.113.9/32"}, {}, false},
      {"literal IPv6 trunk", std::nullopt, "2001:db8::5", {}, {"allow 2001:db8::5/128"}, {}, false},
      {"trunk name resolved",
       std::nullopt,
       "sip.example.com",
       {"198.51.100.2", "2001:db8::1", "198.51.100.10", "198.51.100.2"},
       {"allow 198.51.100.10/32", "allow 198.51.100.2/32", "allow 2001:db8::1/128"},
       {"acl-sip.example.com"},
       false},
      {"trunk name unresolved", std::nullopt, "sip.example.com", {}, {}, {"acl-sip.example.com"}, false},
      {"no trunk yet", std::nullopt, "", {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverrideFile file(c.file);
    AclSources sources;
    sources.trunkSipHost = c.trunkHost;
    sources.overrideGatewayFile = file.path();
    FakeResolver resolver;
    resolver.answer = c.resolved;
    LogCapture log;
    const std::string text = acl_keeper(sources, resolver).grab_all();
    EXPECT_EQ(Nodes(text, "external"), c.external);
    EXPECT_EQ(*resolver.asked, c.asked);
    // The error is logged only in the case whose file holds a host name rather than an IP address.
    EXPECT_EQ(log.Contains("File contains an invalid IP address: " + file.path()), c.error);
  }
}

TEST(AclKeeper, CommserverListByMode) {
  struct Case {
    CommserverMode mode;
    std::string address;
    std::optional<std::vector<std::string>> commserver;  // none: no list at all
  };
  // NotSet and Disabled give no commserver list. Client gives an empty list for loopback or no
  // address, and a /32 otherwise. Server lists the controllers by address, leaving out the one
  // given as a host name.
  const Case cases[] = {
      {NotSet, "192.0.2.7", std::nullopt},
      {Disabled, "192.0.2.7", std::nullopt},
      {Client, "127.0.0.1", std::vector<std::string>{}},
      {Client, "", std::vector<std::string>{}},
      {Client, "192.0.2.7", std::vector<std::string>{"allow 192.0.2.7/32"}},
      {Server, "192.0.2.7", std::vector<std::string>{"allow 10.0.0.9/32"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(CommserverModeText(c.mode)) + " '" + c.address + "'");
    AclSources sources;
    sources.commserver.mode = c.mode;
    sources.commserver.address = c.address;
    sources.commserver.controllers = {{"Smith", "10.0.0.9", 12, "All"},
                                      {"Named", "home.example.com", 13, ""}};
    // No override file and no trunk, so the external list stays empty.
    sources.overrideGatewayFile = "";
    const auto lists = ListsOf(acl_keeper(sources, FakeResolver()).grab_all());
    std::vector<std::string> names;
    for (const auto& list : lists) names.push_back(list.first);
    if (!c.commserver) {
      EXPECT_EQ(names, (std::vector<std::string>{"lan", "domains", "external"}));
      continue;
    }
    // ASSERT, because lists[3] is read next.
    ASSERT_EQ(names, (std::vector<std::string>{"lan", "domains", "external", "commserver"}));
    EXPECT_EQ(lists[3].second, *c.commserver);
  }
}

}  // namespace
}  // namespace fsconfig_test
