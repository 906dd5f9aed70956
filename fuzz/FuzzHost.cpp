#include "FuzzHost.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "eventlink/event_socket_patron.h"
#include "support/Threads.h"

namespace fuzzing {
namespace {

using testing_support::ForEachThread;
using testing_support::ThreadCount;
using testing_support::WaitUntil;

constexpr const char* kDevices[] = {
    "<device id=\"11\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" sip_secret=\"s1\" "
    "all_group=\"true\" values=\"0 0 1\"/>",
    "<device id=\"12\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"admin\" sip_secret=\"s2\"/>",
    "<device id=\"21\" driver=\"intercom.qvi\" name=\"Door\" sip_user=\"\" sip_secret=\"s3\" "
    "door_station=\"true\" button1_used=\"true\" button1_label=\"Gate\"/>",
    "<device id=\"30\" driver=\"quorvane_agent_identity.qvi\" name=\"Identity\">"
    "<user email=\"ann@example.com\"/></device>",
};

// True when no thread of the process but the caller runs or is ready to
// run. A thread that a new agent started may not have run yet: what it does
// as it starts (logging, allocating) would fall into the next input, or
// into libFuzzer's rerun of this one, which then takes the allocations for
// a leak and checks.
bool OthersIdle() {
  const long self = ::syscall(SYS_gettid);
  bool idle = true;
  ForEachThread([self, &idle](const char* id) {
    if (std::atol(id) == self) return true;
    std::ifstream stat(std::string("/proc/self/task/") + id + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;  // ended meanwhile
    // "tid (name) state ...": the name may hold anything, ')' included.
    const auto close = line.rfind(')');
    idle = close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'R';
    return idle;
  });
  return idle;
}

template <typename Between>
bool WaitForThreadCount(std::size_t count, std::chrono::milliseconds limit, Between between) {
  return WaitUntil([count] { return ThreadCount() == count; }, limit, std::chrono::milliseconds(1), between);
}

template <typename Between>
bool WaitForOthersIdle(std::chrono::milliseconds limit, Between between) {
  return WaitUntil(OthersIdle, limit, std::chrono::microseconds(200), between);
}

}  // namespace

FuzzHost::ThreadsEnd::ThreadsEnd() : before(ThreadCount()) {}

FuzzHost::ThreadsEnd::~ThreadsEnd() {
  if (!WaitForThreadCount(before, std::chrono::seconds(10), [] {})) Fail("a thread of the agent outlived it");
}

FuzzHost::FuzzHost() {
  QuietLogging();
  for (const char* device : kDevices) host_.AddDevice(device);
}

void FuzzHost::LateInitialize() {
  host_.LateInitialize();
  // The event link tries its switch once (nothing listens) and then sleeps on
  // the host's clock, which never moves here. Waiting for that, and handling
  // the news it posted, makes what an input runs independent of the link's
  // thread.
  if (host_.agent().patron().is_running() &&
      !host_.host().GetClock().WaitForSleepers(1, std::chrono::seconds(10)))
    Fail("the event link never went to sleep");
  host_.Poll();
}

FuzzHost::~FuzzHost() {
  // An agent that was created goes through its shut-down like in the host.
  if (host_.HasAgent()) host_.Destroy();
}

ReusedAgent::ReusedAgent(std::string state) : state_(std::move(state)) {}

ReusedAgent::~ReusedAgent() = default;

qv_videointercom::IntercomAgent& ReusedAgent::agent() {
  if (!host_) {
    host_ = std::make_unique<FuzzHost>();
    auto document = state_.empty() ? nullptr : qv::CreateXmlDocument(state_);
    if (!state_.empty() && !document) Fail("the starting state does not parse");
    host_->CreateAgent(document ? document->GetRoot() : nullptr);
    host_->LateInitialize();
    host_->test_host().host().ClearJournal();
    host_->test_host().ClearSysmanCalls();
    WaitForOthersIdle(std::chrono::seconds(1), [this] { host_->Poll(); });
    clean_ = host_->agent().GetPersistState(0)->OuterXml() + LinkWork();
    threads_ = ThreadCount();
  }
  return host_->agent();
}

void ReusedAgent::Settle() {
  if (!host_) return;
  host_->Poll();
  // A thread the input started ends on its own; one that stays (or one the
  // input stopped) makes the agent differ from the clean start.
  const bool sameThreads =
      WaitForThreadCount(threads_, std::chrono::milliseconds(100), [this] { host_->Poll(); });
  // What the agent told the host and the system is output, not state: it
  // only must not pile up.
  host_->test_host().host().ClearJournal();
  host_->test_host().ClearSysmanCalls();
  const std::string saved = host_->agent().GetPersistState(0)->OuterXml();
  if (!qv::CreateXmlDocument(saved)) Fail("the saved state does not parse:\n" + saved);
  if (!sameThreads || saved + LinkWork() != clean_ ||
      !WaitForOthersIdle(std::chrono::seconds(1), [this] { host_->Poll(); }))
    host_.reset();
}

std::string ReusedAgent::LinkWork() {
  const auto& patron = host_->agent().patron();
  std::string work;
  for (const auto& command : patron.queued_commands()) work += "\ncommand " + command;
  for (const auto& info : patron.queued_info_events())
    work += "\ninfo " + info.to_host + " " + info.from_host + " " + info.body;
  work += "\nevents " + std::to_string(patron.pending_events());
  return work;
}

}  // namespace fuzzing
