// The documents FreeSWITCH asks for most: a directory user in a home of 200
// endpoints, sofia.conf, and the dialplan of a door station calling a group
// of 100 members. Each iteration builds the keeper, as a request does.

#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fsconfig/dialplan_keeper.h"
#include "fsconfig/profile_keeper.h"
#include "fsconfig/user_keeper.h"
#include "kestrin/CmdMessage.h"
#include "support/Home.h"

namespace {

using fsconfig_test::Home;
using namespace qv_videointercom;

constexpr int kPanels = 150;
constexpr int kDoorStations = 10;
constexpr int kMobiles = 40;  // 200 endpoints in all

// 150 panels, 10 door stations and 40 mobile users; the group "Everyone"
// holds 90 panels and 10 mobile users.
struct World {
  World() {
    for (int i = 0; i < kPanels; ++i) {
      home.AddPanel(1000 + i, "panel" + std::to_string(i), "Room`Panel " + std::to_string(i));
    }
    for (int i = 0; i < kDoorStations; ++i) {
      home.AddPanel(2000 + i, "door" + std::to_string(i), "Door " + std::to_string(i), true);
    }
    std::vector<qv::ID::Device> members;
    for (int i = 0; i < 90; ++i) members.push_back(1000 + i);
    for (int i = 0; i < kMobiles; ++i) {
      auto mobile = home.AddMobile("User " + std::to_string(i), "user" + std::to_string(i) + "@example.com");
      if (i < 10) members.push_back(mobile->Id());
    }
    home.AddGroup("Everyone", members);
  }
  Home home;
};

// Built before any benchmark runs, so that no measurement includes it.
World& TheWorld() {
  static World world;
  return world;
}

void UserAnswer(benchmark::State& state) {
  const DocumentSources sources = TheWorld().home.Sources();
  // The last panel: the longest lookup.
  const std::string aor = "panel" + std::to_string(kPanels - 1) + "@192.168.1.20";
  for (auto _ : state) {
    benchmark::DoNotOptimize(user_keeper(sources).grab_all(aor));
  }
}

void SofiaConf(benchmark::State& state) {
  const DocumentSources sources = TheWorld().home.Sources();
  for (auto _ : state) {
    benchmark::DoNotOptimize(profile_keeper(sources).grab_all());
  }
}

void DoorStationCallsGroup(benchmark::State& state) {
  const dialplan_keeper::RequestVariables request = {{"sip_from_user", "door0"},
                                                     {"sip_from_host", "192.168.1.20"},
                                                     {"sip_to_user", "Everyone"},
                                                     {"sip_to_host", "192.168.1.20"},
                                                     {"sip_user_agent", "Quorvane-DS/1.0"}};
  const std::string snapshot = "https://storage.example.com/snap/2000.jpg";
  for (auto _ : state) {
    benchmark::DoNotOptimize(dialplan_keeper(TheWorld().home.Sources(), request, snapshot).grab_all());
  }
}

// A control request of 20,000 parameters, as a local user may send one:
// built as intercomctl builds it and read back as intercomd reads it.
void ControlParameters(benchmark::State& state) {
  for (auto _ : state) {
    qv::CmdMessage message("SET_TIMEOUT");
    for (int i = 0; i < 20000; ++i) message.AddParam("p" + std::to_string(i), "STRING", "v");
    benchmark::DoNotOptimize(qv::CmdMessage::FromXml(message.ToXml()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  // As deployed: information level, lines dropped here.
  log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
  log4cplus::Logger::getInstance("intercom_nl").setLogLevel(log4cplus::INFO_LOG_LEVEL);

  TheWorld();
  const char* fixed = std::getenv("INTERCOM_BENCH_ITERATIONS");
  for (auto [name, function] :
       {std::pair{"UserAnswer/200endpoints", &UserAnswer}, std::pair{"SofiaConf", &SofiaConf},
        std::pair{"DoorStationCallsGroup/100members", &DoorStationCallsGroup},
        std::pair{"ControlParameters/20000", &ControlParameters}}) {
    auto* benchmark = benchmark::RegisterBenchmark(name, function);
    if (fixed) benchmark->Iterations(std::atoll(fixed));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
