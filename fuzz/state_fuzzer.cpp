// A saved state text, restored by the agent, late-initialised and saved
// again. The saved document must read back to itself: what the agent writes
// is what it restores. One change is by design: a comm-server mode that was
// never set (a client without an address, an old state not enabled) is saved
// as "Not Set" and read back as "Disabled".

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

#include "FuzzHost.h"

namespace {

std::string SaveAfterRestoring(const qv::XmlNode::Ptr& state, bool checkWaiting) {
  fuzzing::FuzzHost host;
  auto& agent = host.CreateAgent(state);
  // Saved while waiting for late initialisation: the kept sections.
  if (checkWaiting && !qv::CreateXmlDocument(agent.GetPersistState(0)->OuterXml())) {
    fuzzing::Fail("the state saved before late initialisation does not parse");
  }
  host.LateInitialize();
  return agent.GetPersistState(0)->OuterXml();
}

// |saved| as the next start reads it back.
std::string AsReadBack(std::string saved) {
  static const std::string notSet = "<commserver><mode>Not Set</mode>";
  const auto at = saved.find(notSet);
  if (at != std::string::npos) saved.replace(at, notSet.size(), "<commserver><mode>Disabled</mode>");
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto document = qv::CreateXmlDocument(text);
  const qv::XmlNode::Ptr state = document ? document->GetRoot() : nullptr;
  // Text that is not XML reaches the agent as no state at all, the same
  // start for every such input: built once, not for each of them.
  static bool startedWithout = false;
  if (!state && std::exchange(startedWithout, true)) return 0;

  const std::string first = SaveAfterRestoring(state, true);
  auto reread = qv::CreateXmlDocument(first);
  if (!reread || !reread->GetRoot()) fuzzing::Fail("the saved state does not parse:\n" + first);
  // The second restore depends on the saved text alone: once per text
  // (within a bounded memory of them).
  static std::unordered_set<std::string> confirmed;
  if (confirmed.count(first) != 0) return 0;
  const std::string second = SaveAfterRestoring(reread->GetRoot(), false);
  if (second != AsReadBack(first))
    fuzzing::Fail("the saved state changed on a second restore:\n" + first + "\n" + second);
  if (confirmed.size() >= 4096) confirmed.clear();
  confirmed.insert(first);
  return 0;
}
