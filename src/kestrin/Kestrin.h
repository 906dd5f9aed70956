#pragma once
// The host's main service object: devices and their drivers, each device's
// work queue, timers, settings, registries, the controller's identity, and a
// journal of what drivers told the host (UI data, fired events, variables).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrin/Api.h"
#include "kestrin/Clock.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/ConfigManager.h"
#include "kestrin/Managers.h"
#include "kestrin/SystemEvents.h"
#include "kestrin/XmlNode.h"

// Declared only: asio is heavy, and few users of the host need it.
namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace qv {

class JobPool;
class QVBaseDriver;
class StatsdClient;
class WorkPool;
class WorkQueue;

struct QV_API DeviceInfo {
  ID::Device id = 0;
  ID::Device parent = 0;
  int type = 0;
  std::string name;
  std::string driverFile;
};

// What a driver told the host, in order; kept for the daemon's log and tests.
struct QV_API JournalEntry {
  enum Kind { kUiData, kEvent, kVariable, kCommand, kDriver };
  Kind kind;
  ID::Device device;
  std::uint32_t code;  // event or variable id
  std::string text;    // UI XML, event name, variable value, command XML, driver note
};

class QV_API Kestrin {
 public:
  Kestrin();
  ~Kestrin();
  Kestrin(const Kestrin&) = delete;
  Kestrin& operator=(const Kestrin&) = delete;

  // The process's host, null when none exists.
  static Kestrin* Instance();

  // Devices. The host owns the drivers; it destroys them in reverse order.
  void AddDevice(const DeviceInfo& info, std::shared_ptr<QVBaseDriver> driver);
  std::vector<ID::Device> Devices() const;
  const DeviceInfo* GetDevice(ID::Device id) const;
  QVBaseDriver* GetDriver(ID::Device id) const;
  std::vector<ID::Device> GetDevicesByDriverFile(const std::string& driverFile) const;
  std::string GetDriverName(ID::Device id) const;  // "Unknown" for no such device
  void DestroyDrivers();

  // Work queues: a device gets its queue with its driver, or on first use.
  WorkQueue& GetQueue(ID::Device device);
  // The context a test runs by hand; post work with GetQueue(device).Post.
  boost::asio::io_context& GetIoService(ID::Device device);
  // Serves every queue from one shared pool (WorkPool::DefaultSize threads).
  void StartQueueThreads();
  void StopQueueThreads();
  // Threads serving the queues, 0 when nobody but tests runs them.
  std::size_t QueueThreadCount() const;
  // The pool for blocking work (JobPool::kHostThreads threads "qv.jobs.N",
  // started with its first job); stopped and joined after the drivers go.
  JobPool& GetJobPool() { return *jobs_; }

  // The controller.
  void SetController(ID::Device id, const std::string& modelName, const std::string& uuid,
                     const std::string& commonName, const std::string& mac);
  ID::Device GetControllerDeviceId() const;
  XmlNode::Ptr GetControllerDocument() const;  // holds "uuid", "name", "common_name", "mac"
  std::string GetCommonName() const;
  void SetIpv4(const std::string& address);
  std::string GetIpv4() const;

  ConfigManager& GetConfigManager() { return config_; }
  StatsdClient& GetStatsdClient();
  IInstanceManager& GetInstanceManager() { return instances_; }
  EventManager& GetEventManager() { return events_; }
  DriverManager& GetDriverManager() { return drivers_; }
  Clock& GetClock() { return clock_; }

  // Timers: expiry calls the driver's OnTimerExpired on its device's queue.
  // A repeating timer fires until killed.
  ID::Timer AddTimer(ID::Device device, std::uint32_t interval, int unit, bool repeat);
  // A one-shot timer that runs |fire| on |device|'s queue once |after| has
  // passed on the host clock (manual time included); KillTimer cancels it.
  ID::Timer AddQueueTimer(ID::Device device, Clock::Duration after, std::function<void()> fire);
  bool KillTimer(ID::Timer id);
  bool TimerArmed(ID::Timer id) const;
  // The interval of an armed timer in milliseconds (0 when not armed).
  std::uint64_t TimerIntervalMs(ID::Timer id) const;
  // The armed timers of |device|, in the order they were made.
  std::vector<ID::Timer> TimersOf(ID::Device device) const;

  // System events.
  void RegisterSystemListener(ID::Device queue, ISystemEventCallback* callback, KESTRIN_EVENT event);
  void UnregisterSystemListener(ISystemEventCallback* callback, KESTRIN_EVENT event);
  std::size_t SystemListenerCount(KESTRIN_EVENT event) const;
  void RaiseSystemEvent(KESTRIN_EVENT event, const std::shared_ptr<SystemEventData>& data);

  // Commands between drivers. SendCommand queues the message on the target's
  // queue; SendUIRequest runs it there and returns the reply.
  int SendCommand(ID::Device from, ID::Device to, const ICmdMessage::Ptr& message);
  XmlNode::Ptr SendUIRequest(ID::Device to, const ICmdMessage::Ptr& message);

  // Host variables of a device.
  void AddVariable(ID::Device device, ID::Variable id, const std::string& name, const std::string& value);
  void SetVariable(ID::Device device, ID::Variable id, const std::string& value);
  std::string GetVariable(ID::Device device, ID::Variable id) const;

  // The journal: the newest entries, as many as fit in a fixed budget of
  // memory (a large text leaves room for fewer).
  void Record(const JournalEntry& entry);
  std::vector<JournalEntry> Journal() const;
  void ClearJournal();
  void SetJournalListener(std::function<void(const JournalEntry&)> listener);

 private:
  struct Timer;
  // The *Locked operations expect mutex_ held.
  const DeviceInfo* DeviceLocked(ID::Device id) const;
  QVBaseDriver* DriverLocked(ID::Device id) const;
  WorkQueue& QueueLocked(ID::Device device);
  void ArmRealTimer(ID::Timer id);
  void FireTimer(ID::Timer id);
  void OnClockAdvanced();

  // Never held across a call into a driver, a listener or a wait.
  mutable std::mutex mutex_;
  std::vector<DeviceInfo> devices_;
  std::map<ID::Device, std::shared_ptr<QVBaseDriver>> driver_objects_;
  std::unique_ptr<WorkPool> pool_;  // outlives the queues' strands and timers
  std::map<ID::Device, std::unique_ptr<WorkQueue>> queues_;
  const std::unique_ptr<JobPool> jobs_;
  ID::Device controller_id_ = 0;
  std::string controller_model_;
  std::string controller_uuid_;
  std::string common_name_;
  std::string mac_;
  std::string ipv4_;
  ConfigManager config_;
  std::unique_ptr<StatsdClient> statsd_;
  InstanceManager instances_;
  EventManager events_;
  DriverManager drivers_;
  Clock clock_;
  std::map<ID::Timer, std::shared_ptr<Timer>> timers_;
  ID::Timer next_timer_ = 1;
  struct Listener {
    ID::Device queue;
    ISystemEventCallback* callback;
    KESTRIN_EVENT event;
  };
  std::vector<Listener> listeners_;
  std::map<std::pair<ID::Device, ID::Variable>, std::string> variables_;
  std::deque<JournalEntry> journal_;
  std::size_t journal_bytes_ = 0;
  std::function<void(const JournalEntry&)> journal_listener_;
};

// The host of this process; only valid while one exists.
QV_API Kestrin& GetKestrin();

}  // namespace qv
