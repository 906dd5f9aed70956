// The host object: timers, events, system events, commands between drivers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrin/Kestrin.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/WorkQueue.h"

namespace {

class RecordingDriver : public qv::QVBaseDriver {
 public:
  explicit RecordingDriver(qv::IInstanceManager& instances) : QVBaseDriver(instances, 0) {}
  void OnTimerExpired(qv::ID::Timer id, std::time_t) override {
    timers.push_back(id);
    if (onTimer) onTimer();
  }
  void OnEventFired(qv::ID::Device device, qv::ID::Event event) override {
    events.emplace_back(device, event);
  }
  void RegisterCommands() override {
    RegisterCmd1("PING", [this](const qv::ICmdMessage& m) { commands.push_back(m.GetParamString("x")); });
    RegisterUICmd("ECHO",
                  [](const qv::ICmdMessage& m) { return qv::CreateXmlNode("echo", m.GetParamString("x")); });
  }
  std::function<void()> onTimer;
  std::vector<qv::ID::Timer> timers;
  std::vector<std::pair<qv::ID::Device, qv::ID::Event>> events;
  std::vector<std::string> commands;
};

class Host : public ::testing::Test {
 protected:
  Host() {
    host.GetClock().SetManual(true);
    for (qv::ID::Device id : {1u, 2u}) {
      auto driver = std::make_shared<RecordingDriver>(host.GetInstanceManager());
      qv::DeviceInfo info;
      info.id = id;
      info.driverFile = "rec.qvi";
      host.AddDevice(info, driver);
      qv::XmlNode::Ptr config;
      driver->Initialize(id, config, nullptr);
      driver->RegisterCommands();
      drivers.push_back(driver.get());
    }
  }
  void Poll() {
    for (qv::ID::Device id : host.Devices()) {
      host.GetIoService(id).restart();
      host.GetIoService(id).poll();
    }
  }
  void Advance(std::chrono::milliseconds by) {
    host.GetClock().Advance(by);
    Poll();
  }

  qv::Kestrin host;
  std::vector<RecordingDriver*> drivers;
};

TEST_F(Host, TimerUnitsAndRepetition) {
  struct Case {
    std::uint32_t interval;
    int unit;
    std::chrono::milliseconds length;
  };
  const Case cases[] = {{250, qv::kMilliseconds, std::chrono::milliseconds(250)},
                        {30, qv::kSeconds, std::chrono::seconds(30)},
                        {3, qv::kMinutes, std::chrono::minutes(3)},
                        {12, qv::kHours, std::chrono::hours(12)}};
  for (const auto& c : cases) {
    drivers[0]->timers.clear();
    qv::ID::Timer id = drivers[0]->AddTimer(c.interval, c.unit, true);
    EXPECT_EQ(host.TimerIntervalMs(id), static_cast<std::uint64_t>(c.length.count()));
    Advance(c.length - std::chrono::milliseconds(1));
    EXPECT_TRUE(drivers[0]->timers.empty());
    Advance(std::chrono::milliseconds(1));
    Advance(c.length);
    EXPECT_EQ(drivers[0]->timers, (std::vector<qv::ID::Timer>{id, id}));  // repeats until killed
    drivers[0]->KillTimer(id, true);
    EXPECT_EQ(id, 0u);
    Advance(c.length * 2);
    EXPECT_EQ(drivers[0]->timers.size(), 2u);
  }
}

TEST_F(Host, OneShotTimerAndKillBeforeExpiry) {
  qv::ID::Timer once = drivers[0]->AddTimer(1, qv::kSeconds, false);
  qv::ID::Timer killed = drivers[1]->AddTimer(1, qv::kSeconds, false);
  EXPECT_NE(once, killed);
  drivers[1]->KillTimer(killed, false);
  EXPECT_NE(killed, 0u);
  Advance(std::chrono::seconds(5));
  EXPECT_EQ(drivers[0]->timers, (std::vector<qv::ID::Timer>{once}));
  EXPECT_TRUE(drivers[1]->timers.empty());
  EXPECT_FALSE(host.TimerArmed(once));
}

// A queue timer runs its own work on the device's queue, not the driver's
// OnTimerExpired, once; killed, it never runs.
TEST_F(Host, QueueTimersRunTheirWorkOnceOnTheQueue) {
  std::vector<std::string> fired;
  host.AddQueueTimer(1, std::chrono::milliseconds(300), [&] {
    EXPECT_TRUE(host.GetQueue(1).OnThisQueue());
    fired.push_back("deadline");
  });
  qv::ID::Timer killed =
      host.AddQueueTimer(2, std::chrono::milliseconds(100), [&] { fired.push_back("killed"); });
  EXPECT_TRUE(host.KillTimer(killed));
  Advance(std::chrono::milliseconds(299));
  EXPECT_TRUE(fired.empty());
  Advance(std::chrono::milliseconds(1));
  Advance(std::chrono::seconds(5));
  EXPECT_EQ(fired, std::vector<std::string>{"deadline"});
  EXPECT_TRUE(drivers[0]->timers.empty());
}

TEST_F(Host, RealTimersFireOnTheDeviceQueue) {
  host.GetClock().SetManual(false);
  qv::ID::Timer id = drivers[0]->AddTimer(5, qv::kMilliseconds, false);
  host.GetIoService(1).restart();
  host.GetIoService(1).run_for(std::chrono::seconds(5));
  EXPECT_EQ(drivers[0]->timers, (std::vector<qv::ID::Timer>{id}));
}

TEST_F(Host, EventsReachSubscribersOnTheirQueue) {
  host.GetEventManager().Subscribe(1, 7, drivers[1]);
  drivers[0]->FireEvent(7, "UsersUpdated");
  drivers[0]->FireEvent(8, "Other");
  EXPECT_TRUE(drivers[1]->events.empty());  // not before its queue runs
  Poll();
  EXPECT_EQ(drivers[1]->events, (std::vector<std::pair<qv::ID::Device, qv::ID::Event>>{{1, 7}}));
  host.GetEventManager().Unsubscribe(1, 7, drivers[1]);
  drivers[0]->FireEvent(7, "UsersUpdated");
  Poll();
  EXPECT_EQ(drivers[1]->events.size(), 1u);
  ASSERT_FALSE(host.Journal().empty());
  EXPECT_EQ(host.Journal().back().text, "UsersUpdated");
}

// Drivers are told things for every device of every device (quadratic in a
// large home), some of them large documents: the journal keeps the newest
// within a budget of memory.
TEST_F(Host, TheJournalKeepsTheNewestEntriesWithinItsBudget) {
  constexpr std::size_t kBudget = 128 * 1024;
  auto cost = [](const std::vector<qv::JournalEntry>& journal) {
    std::size_t bytes = 0;
    for (const auto& entry : journal) bytes += sizeof(entry) + entry.text.size();
    return bytes;
  };
  host.ClearJournal();
  for (int n = 0; n < 20000; ++n) host.Record({qv::JournalEntry::kDriver, 1, 0, "note " + std::to_string(n)});
  auto journal = host.Journal();
  ASSERT_GT(journal.size(), 1000u);
  EXPECT_LE(cost(journal), kBudget);
  for (std::size_t i = 0; i < journal.size(); ++i)
    ASSERT_EQ(journal[i].text, "note " + std::to_string(20000 - journal.size() + i));
  // Cleared, it has its whole budget again.
  host.ClearJournal();
  host.Record({qv::JournalEntry::kDriver, 1, 0, "first"});
  host.Record({qv::JournalEntry::kDriver, 1, 0, "second"});
  EXPECT_EQ(host.Journal().size(), 2u);

  // One entry larger than the budget stays, alone, until the next.
  const std::string large(kBudget, 'x');
  host.Record({qv::JournalEntry::kUiData, 1, 0, large});
  journal = host.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].text, large);
  host.Record({qv::JournalEntry::kDriver, 1, 0, "after"});
  journal = host.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].text, "after");
}

TEST_F(Host, SystemEventsOnlyReachRegisteredListeners) {
  struct Listener : qv::ISystemEventCallback {
    void OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData* data) override {
      auto* ip = dynamic_cast<const qv::IpAddressChangedData*>(data);
      seen.push_back(std::to_string(response.GetEvent()) + ":" + (ip ? ip->address : "?"));
    }
    std::vector<std::string> seen;
  } listener;
  drivers[0]->RegisterListener(listener, qv::KE_IP_ADDRESS_CHANGED, 0);
  host.RaiseSystemEvent(qv::KE_IP_ADDRESS_CHANGED, std::make_shared<qv::IpAddressChangedData>("10.0.0.2"));
  host.RaiseSystemEvent(qv::KE_PROJECT_LOADED, std::make_shared<qv::ProjectLoadedData>());
  Poll();
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"90:10.0.0.2"}));
  // An event raised before unregistering is not delivered after it.
  host.RaiseSystemEvent(qv::KE_IP_ADDRESS_CHANGED, std::make_shared<qv::IpAddressChangedData>("10.0.0.3"));
  drivers[0]->UnregisterListener(listener, qv::KE_IP_ADDRESS_CHANGED, 0);
  Poll();
  EXPECT_EQ(listener.seen.size(), 1u);
}

TEST_F(Host, CommandsBetweenDrivers) {
  auto ping = qv::CreateCommandMessage("PING");
  ping->AddParam("x", "STRING", "hello");
  EXPECT_EQ(drivers[0]->SendCommand(2, ping, nullptr, true), 0);
  EXPECT_TRUE(drivers[1]->commands.empty());
  Poll();
  EXPECT_EQ(drivers[1]->commands, (std::vector<std::string>{"hello"}));
  EXPECT_LT(drivers[0]->SendCommand(42, ping, nullptr, true), 0);

  auto echo = qv::CreateCommandMessage("ECHO");
  echo->AddParam("x", "STRING", "back");
  EXPECT_EQ(drivers[0]->SendUIRequestCommand(2, echo)->GetData(), "back");
  EXPECT_EQ(drivers[0]->SendUIRequestCommand(42, echo), nullptr);
}

TEST_F(Host, DriverNamesAndLookups) {
  host.SetController(5, "Quorvane MX-12", "u-1", "cn", "mac");
  EXPECT_EQ(drivers[0]->DmGetDriverName(5), "Quorvane MX-12");
  EXPECT_EQ(drivers[0]->DmGetDriverName(1), "rec.qvi");
  EXPECT_EQ(drivers[0]->DmGetDriverName(77), "Unknown");
  EXPECT_EQ(host.GetDevicesByDriverFile("rec.qvi"), (std::vector<qv::ID::Device>{1, 2}));
  EXPECT_EQ(host.GetControllerDocument()->GetChildData("uuid"), "u-1");
}

// The host's lock is never held while it calls a driver or a listener: one
// that calls back into the host goes on (a held lock would hang it).
TEST_F(Host, CallbacksMayCallBackIntoTheHost) {
  std::vector<std::string> seen;
  drivers[0]->onTimer = [&] {
    seen.push_back(drivers[0]->DmGetDriverName(2));
    if (drivers[0]->timers.size() == 1) drivers[0]->AddTimer(1, qv::kSeconds, false);
  };
  host.SetJournalListener([&](const qv::JournalEntry& entry) {
    if (entry.kind == qv::JournalEntry::kVariable) seen.push_back("journal " + host.GetVariable(1, 3));
  });
  struct Listener : qv::ISystemEventCallback {
    explicit Listener(RecordingDriver& owner) : driver(owner) {}
    void OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData*) override {
      driver.UnregisterListener(*this, response.GetEvent(), 0);
      driver.ChangeMyVariable(3, true);
    }
    RecordingDriver& driver;
  } listener(*drivers[0]);
  drivers[0]->RegisterListener(listener, qv::KE_PROJECT_LOADED, 0);

  drivers[0]->AddTimer(1, qv::kSeconds, false);
  Advance(std::chrono::seconds(1));
  Advance(std::chrono::seconds(1));
  host.RaiseSystemEvent(qv::KE_PROJECT_LOADED, std::make_shared<qv::ProjectLoadedData>());
  Poll();
  EXPECT_EQ(seen, (std::vector<std::string>{"rec.qvi", "rec.qvi", "journal True"}));
  EXPECT_EQ(host.SystemListenerCount(qv::KE_PROJECT_LOADED), 0u);
}

TEST(HostInstances, PublishFindWithdraw) {
  qv::InstanceManager instances;
  int value = 3;
  void* out = &value;
  EXPECT_LT(instances.Find("x", &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_LT(instances.Publish("x", nullptr), 0);
  EXPECT_EQ(instances.Publish("x", &value), 0);
  EXPECT_EQ(instances.Find("x", &out), 0);
  EXPECT_EQ(out, &value);
  EXPECT_EQ(instances.Withdraw("x"), 0);
  EXPECT_LT(instances.Withdraw("x"), 0);
}

}  // namespace

namespace {

TEST(WorkQueue, AThrowingItemDoesNotStopTheQueue) {
  qv::WorkQueue queue;
  queue.StartThread("test.queue");
  queue.Post([] { throw std::runtime_error("broken item"); });
  EXPECT_EQ(queue.Call([] { return 42; }), 42);
  EXPECT_THROW(queue.Call([]() -> int { throw std::logic_error("to the caller"); }), std::logic_error);
  queue.Stop();
}

}  // namespace
