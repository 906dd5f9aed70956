// Helpers of the soak scripts, which a fresh machine runs without python:
//   soak_tool free-port                  prints a TCP port of 127.0.0.1 that nothing uses
//   soak_tool check-state STATE JOURNAL  checks a state file left by a killed intercomd
//
// check-state prints one line, "parsed=0|1 mode=OCTAL checked=N lost=N", and
// a line per lost change; it exits 0 when the state parses, has mode 0600
// and holds every change the journal says was acknowledged.
//
// The journal is the kill storm's: one line per change, in the order made,
//   try N create NAME | ack N create NAME ID | fail N create NAME
//   try N rename ID NAME | ack ... | fail ...
//   try N delete ID | ack ... | fail ...
//   try N mobile CALLER | ack ... | fail ...
// A change without "ack" (in flight at the kill, or refused) may or may not
// have been made; the check then accepts either outcome for its target.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestrin/System.h"
#include "kestrin/XmlNode.h"

namespace {

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::cerr << "soak_tool: no free port\n";
    return 1;
  }
  std::cout << ntohs(address.sin_port) << "\n";
  ::close(fd);
  return 0;
}

// What the state must show of one group: the names it may have (empty for
// "absent").
struct Expected {
  std::set<std::string> allowed;
  bool acked = false;  // the last change to it was acknowledged
};

struct Change {
  std::string op;
  std::vector<std::string> args;  // as tried
  std::string outcome;            // "ack", "fail" or "" (no word yet)
  std::string id;                 // create: the id the reply gave
};

std::map<long, Change> ReadJournal(const std::string& path) {
  std::map<long, Change> changes;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    long number = 0;
    std::string op;
    if (!(words >> kind >> number >> op)) continue;  // a line cut short by the writer
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    Change& change = changes[number];
    change.op = op;
    if (kind == "try") {
      change.args = args;
    } else {
      change.outcome = kind;
      if (kind == "ack" && op == "create" && args.size() == 2) change.id = args[1];
    }
  }
  return changes;
}

int CheckState(const std::string& statePath, const std::string& journalPath) {
  struct stat info {};
  const bool exists = ::stat(statePath.c_str(), &info) == 0;
  std::string text;
  const bool read = exists && qv::FileX::Load(statePath, text) >= 0;
  const auto doc = read ? qv::CreateXmlDocument(text) : nullptr;
  const auto root = doc ? doc->GetRoot() : nullptr;
  const bool parsed = root && root->GetName() == "intercom_agent";

  std::map<std::string, std::string> groups;  // id -> name, as saved
  std::set<std::string> callers;
  if (parsed) {
    if (const auto list = root->GetChild("groups")) {
      for (const auto& group : list->GetChildren())
        groups[group->GetChildData("groupId")] = group->GetChildData("name");
    }
    if (const auto list = root->GetChild("exdevices")) {
      for (const auto& device : list->GetChildren()) callers.insert(device->GetChildData("callerId"));
    }
  }

  std::map<std::string, Expected> expected;  // by group id
  std::set<std::string> mobiles;
  for (const auto& [number, change] : ReadJournal(journalPath)) {
    const bool acked = change.outcome == "ack";
    if (change.op == "create") {
      if (acked && !change.id.empty() && !change.args.empty()) expected[change.id] = {{change.args[0]}, true};
    } else if ((change.op == "rename" || change.op == "delete") && !change.args.empty()) {
      auto known = expected.find(change.args[0]);
      if (known == expected.end()) continue;  // a group whose creation was never confirmed
      const std::string after = change.op == "rename" && change.args.size() > 1 ? change.args[1] : "";
      if (acked) {
        known->second = {{after}, true};
      } else if (change.outcome.empty() || change.outcome == "fail") {
        known->second.allowed.insert(after);  // made or not
        known->second.acked = false;
      }
    } else if (change.op == "mobile" && acked && !change.args.empty()) {
      mobiles.insert(change.args[0]);
    }
  }

  long checked = 0;
  std::vector<std::string> lost;
  for (const auto& [id, want] : expected) {
    ++checked;
    const auto saved = groups.find(id);
    const std::string have = saved == groups.end() ? "" : saved->second;
    if (want.allowed.count(have)) continue;
    std::string wanted;
    for (const auto& name : want.allowed)
      wanted += (wanted.empty() ? "" : " or ") + (name.empty() ? "(absent)" : name);
    lost.push_back("group " + id + ": " + (have.empty() ? "(absent)" : have) + ", acknowledged " + wanted);
  }
  for (const auto& caller : mobiles) {
    ++checked;
    if (!callers.count(caller)) lost.push_back("mobile user " + caller + ": missing");
  }
  if (!parsed) lost.clear();  // counted as unparsable, not as lost changes
  const unsigned mode = exists ? info.st_mode & 07777 : 0;
  std::cout << "parsed=" << (parsed ? 1 : 0) << " mode=" << std::oct << mode << std::dec
            << " checked=" << checked << " lost=" << lost.size() << "\n";
  for (const auto& line : lost) std::cout << "  lost " << line << "\n";
  return parsed && mode == 0600 && lost.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "free-port" && argc == 2) return FreePort();
  if (command == "check-state" && argc == 4) return CheckState(argv[2], argv[3]);
  std::cerr << "usage: soak_tool free-port\n       soak_tool check-state STATE JOURNAL\n";
  return 2;
}
