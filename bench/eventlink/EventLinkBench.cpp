// fsemu emits bursts of channel events (four per call: create, answer,
// hangup, destroy, with a few dozen calls alive at a time) as fast as the
// link takes them; the agent receives them on its worker, dispatches them on
// its work queue (run here by the benchmark thread), tracks the channels and
// records one metric per event. Reported: events per second received and
// dispatched, the latency from emission to dispatch, events lost, and
// whether the tracked channels are exactly the calls still alive.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <json/value.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <boost/asio/executor_work_guard.hpp>
#ifdef INTERCOM_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#endif

#include "TestHost.h"
#include "esl/Event.h"
#include "esl/FlatJson.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/esl_encapsulator.h"
#include "eventlink/event_socket_patron.h"
#include "fsemu/EslServer.h"
#include "fsemu/EventEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLiveCalls = 50;     // calls alive at once
constexpr size_t kMaxInFlight = 512;  // TCP's flow control, as a real switch meets it

// Counts what the worker takes off the socket, and when.
class CountingEncapsulator : public qv_videointercom::esl_encapsulator {
 public:
  CountingEncapsulator() : times_(kTimes) {}

  esl::Status recv_event_timed(int ms, bool check_q, std::unique_ptr<esl::Event>* out) override {
    const esl::Status status = esl_encapsulator::recv_event_timed(ms, check_q, out);
    if (status == esl::Status::Success && out && *out) {
      const size_t index = received_.load(std::memory_order_relaxed);
      times_[index % kTimes] = Clock::now();
      received_.store(index + 1, std::memory_order_release);
    }
    return status;
  }
  size_t Received() const { return received_.load(std::memory_order_acquire); }
  // When the |index|th message (counted from 0) was received; read it only
  // once the message has been dispatched.
  Clock::time_point ReceivedAt(size_t index) const { return times_[index % kTimes]; }

 private:
  static constexpr size_t kTimes = 1 << 20;
  std::vector<Clock::time_point> times_;
  std::atomic<size_t> received_{0};
};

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

// fsemu writes with Nagle's algorithm on, so small events wait for the
// client's delayed acknowledgement and arrive in batches: that would be
// measured as the agent's latency. Its accepted sockets (local port |port|,
// with a peer) get TCP_NODELAY.
void NoDelayOnServerSockets(int port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
      continue;
    size = sizeof(peer);
    if (ntohs(local.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
      continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ::closedir(fds);
}

esl::HeaderList CapturedHeaders() {
  std::ifstream in(std::string(INTERCOM_SOURCE_DIR) +
                   "/tests/unit/esl/data/esl/events/0021-CHANNEL_CREATE.raw");
  std::stringstream text;
  text << in.rdbuf();
  const std::string message = text.str();
  auto event = esl::Event::FromJson(message.substr(message.find("\n\n") + 2));
  if (!event) throw std::runtime_error("missing capture");
  return event->CopyHeaders();
}

esl::HeaderList CompactHeaders() {
  return {{"Event-Name", ""},
          {"Core-UUID", "3afceb5b-e255-435e-ad15-f309a43d3bf9"},
          {"Event-Date-Local", "2026-12-12 14:16:15"},
          {"Event-Date-Timestamp", "1797084975696615"},
          {"Event-Sequence", "445"},
          {"Channel-Name", "sofia/internal/1001@192.168.1.20:5060"},
          {"Unique-ID", ""},
          {"Call-Direction", "inbound"},
          {"Channel-Call-UUID", ""},
          {"Caller-Channel-Name", "sofia/internal/1001@192.168.1.20:5060"},
          {"Caller-Network-Addr", "192.168.1.20"},
          {"variable_sip_from_uri", "1001@192.168.1.20:5060"},
          {"variable_sip_to_uri", "1002@192.168.1.20"},
          {"variable_sip_network_ip", "192.168.1.20"}};
}

std::string Framed(esl::HeaderList headers, const std::string& name, const std::string& uuid) {
  for (auto& header : headers) {
    if (header.first == "Event-Name") header.second = name;
    if (header.first == "Unique-ID" || header.first == "Channel-Call-UUID") header.second = uuid;
  }
  return fsemu::FrameEvent(esl::EventFormat::Json, fsemu::EncodeJson(headers, ""));
}

struct Burst {
  size_t chunk = 1;                 // events per write of the switch
  std::vector<std::string> chunks;  // framed events
  size_t events = 0;
  std::set<std::string> alive;  // calls still up at the end
  std::vector<std::string> cleanup;
};

// Calls numbered from |first|: each is created and answered, and hung up and
// destroyed kLiveCalls calls later.
Burst MakeBurst(const esl::HeaderList& base, size_t calls, size_t first, size_t chunk) {
  Burst burst;
  burst.chunk = chunk;
  std::vector<std::string> events;
  auto uuid = [first](size_t call) { return "bench-" + std::to_string(first + call); };
  for (size_t call = 0; call < calls; ++call) {
    events.push_back(Framed(base, "CHANNEL_CREATE", uuid(call)));
    events.push_back(Framed(base, "CHANNEL_ANSWER", uuid(call)));
    if (call >= kLiveCalls) {
      events.push_back(Framed(base, "CHANNEL_HANGUP", uuid(call - kLiveCalls)));
      events.push_back(Framed(base, "CHANNEL_DESTROY", uuid(call - kLiveCalls)));
    }
  }
  for (size_t call = calls - kLiveCalls; call < calls; ++call) {
    burst.alive.insert(uuid(call));
    burst.cleanup.push_back(Framed(base, "CHANNEL_DESTROY", uuid(call)));
  }
  burst.events = events.size();
  for (size_t i = 0; i < events.size(); i += chunk) {
    std::string text;
    for (size_t j = i; j < std::min(events.size(), i + chunk); ++j) text += events[j];
    burst.chunks.push_back(std::move(text));
  }
  return burst;
}

struct Result {
  double seconds = 0;
  double received_per_s = 0;
  double dispatched_per_s = 0;
  double p50_us = 0, p99_us = 0, max_us = 0;  // from emission
  double queue_p50_us = 0, queue_p99_us = 0;  // from the worker's receive
  double lost = 0;
  double tracked_ok = 0;
};

class Bench {
 public:
  static Bench& Get() {
    static Bench* bench = new Bench;
    return *bench;
  }
  static void Shutdown() { delete &Get(); }

  // |rate|: events per second the switch emits; 0 for as fast as it can.
  Result Run(const Burst& burst, double rate) {
    auto& context = host_.host().GetIoService(testing_support::TestHost::kAgentId);
    const size_t received_before = handle_.Received();
    std::vector<Clock::time_point> emitted(burst.chunks.size());
    std::atomic<size_t> chunks_out{0};
    std::thread emitter([&] {
      const auto start = Clock::now();
      for (size_t c = 0; c < burst.chunks.size(); ++c) {
        if (rate > 0) {
          std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(c * burst.chunk / rate)));
        }
        while (c * burst.chunk > handle_.Received() - received_before + kMaxInFlight)
          std::this_thread::yield();
        emitted[c] = Clock::now();
        chunks_out.store(c + 1, std::memory_order_release);
        server_.EmitRaw(burst.chunks[c]);
      }
    });

    // The agent's work queue, run here: each drain hands over a batch.
    const std::uint64_t handled_before = host_.agent().patron().events_handled();
    std::vector<double> latency_us;
    std::vector<double> queue_us;
    latency_us.reserve(burst.events);
    queue_us.reserve(burst.events);
    auto guard = boost::asio::make_work_guard(context);
    context.restart();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    Clock::time_point last_dispatch;
    size_t dispatched = 0;
    while (dispatched < burst.events && Clock::now() < deadline) {
      if (context.run_one_for(std::chrono::milliseconds(100)) == 0) continue;
      last_dispatch = Clock::now();
      const auto handled = static_cast<size_t>(host_.agent().patron().events_handled() - handled_before);
      for (; dispatched < std::min(handled, burst.events); ++dispatched) {
        const size_t chunk = dispatched / burst.chunk;
        while (chunks_out.load(std::memory_order_acquire) <= chunk) std::this_thread::yield();
        latency_us.push_back(
            std::chrono::duration<double, std::micro>(last_dispatch - emitted[chunk]).count());
        queue_us.push_back(std::chrono::duration<double, std::micro>(
                               last_dispatch - handle_.ReceivedAt(received_before + dispatched))
                               .count());
      }
    }
    emitter.join();

    Result result;
    result.seconds = std::chrono::duration<double>(last_dispatch - emitted.front()).count();
    result.dispatched_per_s = dispatched / result.seconds;
    result.received_per_s =
        dispatched /
        std::chrono::duration<double>(handle_.ReceivedAt(received_before + dispatched - 1) - emitted.front())
            .count();
    result.lost = static_cast<double>(burst.events - dispatched);
    std::sort(latency_us.begin(), latency_us.end());
    std::sort(queue_us.begin(), queue_us.end());
    if (!latency_us.empty()) {
      result.p50_us = latency_us[latency_us.size() / 2];
      result.p99_us = latency_us[latency_us.size() * 99 / 100];
      result.max_us = latency_us.back();
      result.queue_p50_us = queue_us[queue_us.size() / 2];
      result.queue_p99_us = queue_us[queue_us.size() * 99 / 100];
    }
    std::set<std::string> tracked;
    for (const auto& channel : host_.agent().events().freeswitch_channels())
      tracked.insert(channel.GetUuid());
    result.tracked_ok = tracked == burst.alive ? 1 : 0;

    // The calls still up end, untimed, so the next burst starts empty.
    for (const auto& destroy : burst.cleanup) server_.EmitRaw(destroy);
    while (!host_.agent().events().freeswitch_channels().empty() &&
           Clock::now() < deadline + std::chrono::seconds(10)) {
      context.run_one_for(std::chrono::milliseconds(100));
    }
    guard.reset();
    context.poll();
    return result;
  }

  qv_videointercom::IntercomAgent& Agent() { return host_.agent(); }

  size_t NextCall(size_t calls) {
    const size_t first = next_call_;
    next_call_ += calls;
    return first;
  }

 private:
  Bench() {
    if (!server_.Start()) throw std::runtime_error(server_.LastError());
    auto& config = host_.host().GetConfigManager();
    config.Set("esl_port", std::to_string(server_.Port()));
    config.Set("statsd", statsd_.Endpoint());
    auto& agent = host_.CreateAgent("", handle_);
    agent.patron().start();
    // Attached and subscribed: the STARTUP subscription is the last.
    server_.WaitFor(
        [](const std::vector<fsemu::EslCommand>& commands) {
          return std::any_of(commands.begin(), commands.end(), [](const fsemu::EslCommand& c) {
            return c.line.rfind("event json STARTUP", 0) == 0;
          });
        },
        20000);
    NoDelayOnServerSockets(server_.Port());
    // The reply to the rescan and STARTUP are on the queue before any burst.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((!agent.events().freeswitch_running() || handle_.Received() < 1) && Clock::now() < deadline)
      host_.Poll();
  }

  StatsdSink statsd_;
  fsemu::EslServer server_;
  CountingEncapsulator handle_;
  testing_support::TestHost host_;
  size_t next_call_ = 0;
};

void ChannelEvents(benchmark::State& state) {
  const bool captured = state.range(0) == 1;
  const auto calls = static_cast<size_t>(state.range(1));
  const auto rate = static_cast<double>(state.range(2));
  const esl::HeaderList base = captured ? CapturedHeaders() : CompactHeaders();
  Bench& bench = Bench::Get();
  Result total;
  size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Burst burst = MakeBurst(base, calls, bench.NextCall(calls), rate > 0 ? 1 : 32);
    state.ResumeTiming();
    const Result result = bench.Run(burst, rate);
    state.SetIterationTime(result.seconds);
    events = burst.events;
    total.received_per_s += result.received_per_s;
    total.dispatched_per_s += result.dispatched_per_s;
    total.p50_us += result.p50_us;
    total.p99_us += result.p99_us;
    total.max_us = std::max(total.max_us, result.max_us);
    total.queue_p50_us += result.queue_p50_us;
    total.queue_p99_us += result.queue_p99_us;
    total.lost += result.lost;
    total.tracked_ok += result.tracked_ok;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["events"] = static_cast<double>(events);
  state.counters["bytes_per_event"] = static_cast<double>(fsemu::EncodeJson(base, "").size());
  state.counters["received_per_s"] = total.received_per_s / n;
  state.counters["dispatched_per_s"] = total.dispatched_per_s / n;
  state.counters["latency_p50_us"] = total.p50_us / n;
  state.counters["latency_p99_us"] = total.p99_us / n;
  state.counters["latency_max_us"] = total.max_us;
  state.counters["queued_p50_us"] = total.queue_p50_us / n;
  state.counters["queued_p99_us"] = total.queue_p99_us / n;
  state.counters["lost"] = total.lost;
  state.counters["tracked_ok"] = total.tracked_ok / n;
}

// The parts of one event's way on the work queue, without the socket: the
// JSON decoding alone, then the whole dispatch (decoding, channel update,
// parameter record, metric) of a CHANNEL_ANSWER for a live channel.
void DecodeEvent(benchmark::State& state) {
  esl::HeaderList headers = state.range(0) == 1 ? CapturedHeaders() : CompactHeaders();
  headers[0].second = "CHANNEL_ANSWER";
  const std::string json = fsemu::EncodeJson(headers, "");
  for (auto _ : state) benchmark::DoNotOptimize(esl::Event::FromJson(json));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeEvent)->ArgNames({"captured"})->Arg(0)->Arg(1);

#ifdef INTERCOM_HAVE_RAPIDJSON
// rapidjson's SAX reader, made to hand over what the flat reader hands
// over: members in the order of the text, numbers as written, arrays as
// "ARRAY::a|:b", nested objects refused.
class RapidMembers : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidMembers> {
 public:
  explicit RapidMembers(const esl::MemberSink& take) : take_(take) {}

  bool StartObject() { return depth_++ == 0; }
  bool EndObject(rapidjson::SizeType) { return --depth_ == 0; }
  bool Key(const char* text, rapidjson::SizeType size, bool) {
    name_.assign(text, size);
    return true;
  }
  bool StartArray() {
    if (in_array_) return false;
    in_array_ = true;
    first_item_ = true;
    value_ = "ARRAY::";
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    in_array_ = false;
    take_(name_, value_);
    return true;
  }
  bool String(const char* text, rapidjson::SizeType size, bool) { return Scalar({text, size}); }
  bool RawNumber(const char* text, rapidjson::SizeType size, bool) { return Scalar({text, size}); }
  bool Bool(bool value) { return Scalar(value ? "true" : "false"); }
  bool Null() { return Scalar({}); }
  bool Default() { return false; }

  static bool Read(const std::string& json, const esl::MemberSink& take) {
    RapidMembers handler(take);
    rapidjson::Reader reader;
    rapidjson::StringStream text(json.c_str());
    return !reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(text, handler).IsError();
  }

 private:
  bool Scalar(std::string_view text) {
    if (!in_array_) {
      take_(name_, text);
      return true;
    }
    if (!first_item_) value_ += "|:";
    first_item_ = false;
    value_ += text;
    return true;
  }

  const esl::MemberSink& take_;
  int depth_ = 0;
  bool in_array_ = false;
  bool first_item_ = true;
  std::string name_;
  std::string value_;
};
#endif

// The JSON reading alone, on the same text: the flat reader (reader 0) and
// rapidjson's SAX reader (3) each into a list of members, jsoncpp's tree as
// FromJson's fallback makes it (1), rapidjson's tree (2): whether ours earns
// its keep.
void ReadJson(benchmark::State& state) {
  esl::HeaderList headers = state.range(0) == 1 ? CapturedHeaders() : CompactHeaders();
  headers[0].second = "CHANNEL_ANSWER";
  const std::string json = fsemu::EncodeJson(headers, "");
  std::vector<esl::FlatJsonMember> members;
  for (auto _ : state) {
    switch (state.range(1)) {
      case 0:
        benchmark::DoNotOptimize(esl::ParseFlatJsonObject(json, &members));
        break;
      case 1: {
        Json::Value root;
        benchmark::DoNotOptimize(esl::ParseJsonText(json, &root));
        break;
      }
#ifdef INTERCOM_HAVE_RAPIDJSON
      case 2: {
        rapidjson::Document document;
        document.Parse(json.data(), json.size());
        benchmark::DoNotOptimize(document.HasParseError());
        break;
      }
      case 3:
        members.clear();
        members.reserve(json.size() / 32 + 1);
        benchmark::DoNotOptimize(RapidMembers::Read(json, [&](std::string_view name, std::string_view text) {
          members.push_back({std::string(name), std::string(text)});
        }));
        break;
#endif
      default:
        state.SkipWithError("no such reader in this build");
        return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(ReadJson)->ArgNames({"captured", "reader"})->ArgsProduct({{0, 1}, {0, 1, 2, 3}});

#ifdef INTERCOM_HAVE_RAPIDJSON
// A whole event decoded with rapidjson's SAX reader instead of the flat
// one, to set beside DecodeEvent.
void DecodeEventRapid(benchmark::State& state) {
  esl::HeaderList headers = state.range(0) == 1 ? CapturedHeaders() : CompactHeaders();
  headers[0].second = "CHANNEL_ANSWER";
  const std::string json = fsemu::EncodeJson(headers, "");
  for (auto _ : state) {
    auto event = std::make_unique<esl::Event>();
    const bool read = RapidMembers::Read(json, [&event](std::string_view name, std::string_view text) {
      if (name != "_body") event->AddHeader(name, text);
    });
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(event);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeEventRapid)->ArgNames({"captured"})->Arg(0)->Arg(1);
#endif

void DispatchEvent(benchmark::State& state) {
  esl::HeaderList headers = state.range(0) == 1 ? CapturedHeaders() : CompactHeaders();
  for (auto& header : headers) {
    if (header.first == "Event-Name") header.second = "CHANNEL_ANSWER";
    if (header.first == "Unique-ID") header.second = "bench-live";
  }
  const std::string json = fsemu::EncodeJson(headers, "");
  esl::Event message(esl::EventType::SOCKET_DATA);
  message.AddHeader("Content-Length", std::to_string(json.size()));
  message.AddHeader("Content-Type", "text/event-json");
  message.SetBody(json);
  auto& agent = Bench::Get().Agent();
  for (auto _ : state) agent.events().dispatch(message);
  state.SetItemsProcessed(state.iterations());
  auto destroy = esl::Event::Create(esl::EventType::CHANNEL_DESTROY);  // the record the loop made
  destroy->AddHeader("Unique-ID", "bench-live");
  agent.events().dispatch(*destroy);
}
BENCHMARK(DispatchEvent)->ArgNames({"captured"})->Arg(0)->Arg(1);

// Arguments: 0 compact events, 1 events of captured size; calls per run;
// events per second the switch emits, 0 for as fast as it can.
BENCHMARK(ChannelEvents)
    ->ArgNames({"captured", "calls", "rate"})
    ->Args({0, 25000, 0})
    ->Args({1, 5000, 0})
    ->Args({0, 2500, 5000})
    ->Args({1, 1000, 2000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
