// A flood of channel events of distinct calls from fsemu while FreeSWITCH
// looks a SIP user up over HTTP, with the agent's work queue on a thread of
// its own as in the daemon. Reported: how long each lookup took during the
// flood, how long the flood took to drain, the most events waiting for the
// agent at once, and how long stopping the agent takes in the middle of a
// flood.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include "TestHost.h"
#include "eventlink/event_socket_patron.h"
#include "fsconfig/HttpServer.h"
#include "fsemu/EslServer.h"
#include "fsemu/EventEncoder.h"
#include "fsemu/XmlCurlClient.h"
#include "support/AgentView.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr qv::ID::Device kAgent = testing_support::TestHost::kAgentId;
// Events fsemu has written that the agent has not handled yet; past this the
// emitter waits, as the switch's own queue for a slow listener would fill.
constexpr size_t kSwitchQueue = 20000;
// Events written by the switch when the agent is stopped.
constexpr size_t kStopAfter = 20000;

// Events the agent has handled, and those waiting for it.
std::uint64_t EventsHandled(qv_videointercom::IntercomAgent& agent) {
  return agent.patron().events_handled();
}
size_t EventsWaiting(qv_videointercom::IntercomAgent& agent) {
  return agent.patron().pending_events();
}

// Keeps the metrics from failing: a UDP socket nobody reads.
class StatsdSink {
 public:
  StatsdSink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~StatsdSink() { ::close(fd_); }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A CHANNEL_CREATE and a CHANNEL_DESTROY of each call, as compact as the
// switch's events get.
std::vector<std::string> Flood(size_t calls, size_t first) {
  std::vector<std::string> events;
  events.reserve(2 * calls);
  for (const char* name : {"CHANNEL_CREATE", "CHANNEL_DESTROY"}) {
    for (size_t call = first; call < first + calls; ++call) {
      const std::string uuid = "flood-" + std::to_string(call);
      events.push_back(fsemu::FrameEvent(
          esl::EventFormat::Json,
          fsemu::EncodeJson({{"Event-Name", name},
                             {"Core-UUID", "3afceb5b-e255-435e-ad15-f309a43d3bf9"},
                             {"Event-Date-Local", "2026-12-12 14:16:15"},
                             {"Event-Date-Timestamp", "1797084975696615"},
                             {"Channel-State", "CS_INIT"},
                             {"Channel-Name", "sofia/internal/1001@192.168.1.20:5060"},
                             {"Unique-ID", uuid},
                             {"Call-Direction", "inbound"},
                             {"Channel-Call-UUID", uuid},
                             {"Caller-Channel-Name", "sofia/internal/1001@192.168.1.20:5060"},
                             {"Caller-Network-Addr", "192.168.1.20"},
                             {"variable_sip_from_uri", "1001@192.168.1.20:5060"},
                             {"variable_sip_to_uri", "1002@192.168.1.20"},
                             {"variable_sip_network_ip", "192.168.1.20"}},
                            "")));
    }
  }
  return events;
}

class Bench {
 public:
  static Bench& Get() {
    static Bench* bench = new Bench;
    return *bench;
  }
  static void Shutdown() { delete &Get(); }

  std::uint64_t Handled() { return EventsHandled(host_.agent()); }
  size_t Waiting() { return EventsWaiting(host_.agent()); }
  bool Running() { return host_.agent().patron().is_running(); }

  // Emits the events on a thread of its own, no further ahead of the agent
  // than the switch's queue allows.
  std::thread Emit(std::vector<std::string> events) {
    return std::thread([this, events = std::move(events)] {
      const std::uint64_t handled = Handled();
      constexpr size_t kChunk = 256;
      for (size_t i = 0; i < events.size(); i += kChunk) {
        while (i > Handled() - handled + kSwitchQueue) {
          if (!Running()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string chunk;
        const size_t end = std::min(events.size(), i + kChunk);
        for (size_t j = i; j < end; ++j) chunk += events[j];
        server_.EmitRaw(chunk);
        emitted_ += end - i;
      }
    });
  }

  // One sip_auth lookup as FreeSWITCH makes it; its time in microseconds, or
  // -1 when it failed.
  double Lookup() {
    const auto started = Clock::now();
    const fsemu::HttpResponse answer =
        client_.Post(fsemu::xmlcurl::SipAuth(context_, fsemu::SipAuthRequest::For("frontdoor", kDomain)));
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    return answer.status == 200 && answer.body.find("frontdoor") != std::string::npos ? us : -1;
  }

  size_t Emitted() const { return emitted_; }

  size_t NextCall(size_t calls) {
    const size_t first = next_call_;
    next_call_ += calls;
    return first;
  }

  // Stops the agent as the daemon does on SIGTERM: OnDestroy on its queue.
  double StopAgent() {
    const auto started = Clock::now();
    host_.host().GetQueue(kAgent).Call([this] { host_.agent().OnDestroy(); });
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  }

 private:
  static constexpr const char* kDomain = "192.168.1.20";

  Bench() : client_(Url()) {}

  std::string Url() {
    if (!server_.Start()) throw std::runtime_error(server_.LastError());
    auto& config = host_.host().GetConfigManager();
    config.Set("esl_port", std::to_string(server_.Port()));
    config.Set("statsd", statsd_.Endpoint());
    host_.AddIntercom(21, "frontdoor");
    host_.CreateAgent();
    host_.LateInitialize();
    server_.WaitFor(
        [](const std::vector<fsemu::EslCommand>& commands) {
          return std::any_of(commands.begin(), commands.end(), [](const fsemu::EslCommand& c) {
            return c.line.rfind("event json STARTUP", 0) == 0;
          });
        },
        20000);
    // Polled dry by the test host, the queues must be restarted to run.
    for (qv::ID::Device device : host_.host().Devices()) host_.host().GetIoService(device).restart();
    host_.host().StartQueueThreads();
    return "http://127.0.0.1:" + std::to_string(ConfigServerOf(host_.agent()).http_server()->port()) + "/";
  }

  StatsdSink statsd_;
  fsemu::EslServer server_;
  testing_support::TestHost host_;
  fsemu::XmlCurlClient client_;
  fsemu::RequestContext context_;
  size_t next_call_ = 0;
  std::atomic<size_t> emitted_{0};
};

void LookupDuringFlood(benchmark::State& state) {
  const auto calls = static_cast<size_t>(state.range(0));
  Bench& bench = Bench::Get();
  std::vector<double> lookups;
  size_t failed = 0;
  size_t most_waiting = 0;
  double drain_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> events = Flood(calls, bench.NextCall(calls));
    const size_t total = events.size();
    const std::uint64_t target = bench.Handled() + total;
    state.ResumeTiming();

    const auto started = Clock::now();
    std::thread emitter = bench.Emit(std::move(events));
    while (bench.Handled() < target && Clock::now() - started < std::chrono::minutes(5)) {
      most_waiting = std::max(most_waiting, bench.Waiting());
      const double us = bench.Lookup();
      if (us < 0) {
        ++failed;
      } else {
        lookups.push_back(us);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    emitter.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    drain_s += seconds;
    state.SetIterationTime(seconds);
  }
  std::sort(lookups.begin(), lookups.end());
  const double n = static_cast<double>(state.iterations());
  state.counters["events"] = static_cast<double>(2 * calls);
  state.counters["drain_s"] = drain_s / n;
  state.counters["events_per_s"] = 2 * calls * n / drain_s;
  state.counters["lookups"] = static_cast<double>(lookups.size());
  state.counters["lookups_failed"] = static_cast<double>(failed);
  if (!lookups.empty()) {
    state.counters["lookup_p50_ms"] = lookups[lookups.size() / 2] / 1000;
    state.counters["lookup_p99_ms"] = lookups[lookups.size() * 99 / 100] / 1000;
    state.counters["lookup_max_ms"] = lookups.back() / 1000;
  }
  state.counters["most_waiting"] = static_cast<double>(most_waiting);
}

// Last: the agent is stopped, as on SIGTERM, once the switch has written
// kStopAfter events of a flood; it stays stopped.
void StopDuringFlood(benchmark::State& state) {
  const auto calls = static_cast<size_t>(state.range(0));
  Bench& bench = Bench::Get();
  double stop_ms = 0;
  for (auto _ : state) {
    const size_t emitted = bench.Emitted();
    std::thread emitter = bench.Emit(Flood(calls, bench.NextCall(calls)));
    const auto started = Clock::now();
    while (bench.Emitted() - emitted < kStopAfter && Clock::now() - started < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_ms = bench.StopAgent();
    state.SetIterationTime(stop_ms / 1000);
    emitter.join();
  }
  state.counters["stop_ms"] = stop_ms;
}

BENCHMARK(LookupDuringFlood)
    ->ArgNames({"calls"})
    ->Arg(30000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(StopDuringFlood)
    ->ArgNames({"calls"})
    ->Arg(30000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
  // The level a controller runs at.
  log4cplus::Logger::getRoot().setLogLevel(log4cplus::INFO_LOG_LEVEL);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Bench::Shutdown();
  benchmark::Shutdown();
  return 0;
}
