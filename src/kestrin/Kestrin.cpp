/*
 * The host: it holds device records and their drivers, one WorkQueue per device run by a shared
 * WorkPool, timers, system-event listeners, variables and a journal capped in bytes, all under the
 * single mutex_. Work for a device is posted to its queue. Timers, system events, commands and
 * event notifications look up their target again under the lock when they run and call out only
 * after releasing it. Time comes from clock_: real time arms asio steady_timers, while manual time
 * lets OnClockAdvanced post every due expiry. Shutdown stops queue threads, destroys drivers
 * newest first, stops the job pool and then drops timers.
 */
#include "kestrin/Kestrin.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <stdexcept>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <boost/asio/steady_timer.hpp>

#include "kestrin/JobPool.h"
#include "kestrin/Logging.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/StatsdClient.h"
#include "kestrin/WorkQueue.h"

namespace qv {
namespace {

// The constructor sets this with compare-exchange and the destructor clears it, so at most one
// host is registered at a time.
std::atomic<Kestrin*> g_instance{nullptr};
// What the journal may hold, entries and their texts counted: the newest
// entries that fit, and always the newest one.
constexpr std::size_t kJournalBytes = 128 * 1024;

// A fixed struct size plus the text bytes, so even entries with empty text still count against the
// cap.
std::size_t JournalCost(const JournalEntry& entry) {
  return sizeof(JournalEntry) + entry.text.size();
}

log4cplus::Logger Log() {
  return log4cplus::Logger::getInstance("kestrin");
}

// Any other unit gives 0 ms, so such a timer has interval 0 and is due at once.
std::chrono::milliseconds UnitLength(int unit) {
  switch (unit) {
    case kMilliseconds:
      return std::chrono::milliseconds(1);
    case kSeconds:
      return std::chrono::seconds(1);
    case kMinutes:
      return std::chrono::minutes(1);
    case kHours:
      return std::chrono::hours(1);
    default:
      return std::chrono::milliseconds(0);
  }
}

}  // namespace

// deadline drives both clocks; real exists only while armed against real time.
struct Kestrin::Timer {
  ID::Device device = 0;
  std::chrono::milliseconds interval{0};
  bool repeat = false;
  Clock::TimePoint deadline;
  std::unique_ptr<boost::asio::steady_timer> real;
  std::function<void()> fire;  // a queue timer's; else the driver's OnTimerExpired
};

Kestrin::Kestrin()
    : jobs_(std::make_unique<JobPool>("qv.jobs", JobPool::kHostThreads, JobPool::kHostCapacity)),
      events_(*this),
      drivers_(*this) {
  Kestrin* expected = nullptr;
  // A second host throws from its constructor, so its destructor never runs and the first host's
  // registration stays.
  if (!g_instance.compare_exchange_strong(expected, this)) {
    throw std::logic_error("only one host may exist at a time");
  }
  // The listener takes mutex_ inside OnClockAdvanced.
  clock_.SetAdvanceListener([this] { OnClockAdvanced(); });
}

Kestrin::~Kestrin() {
  try {
    // Queue threads stop first, so no driver work runs while drivers are destroyed; the job pool
    // stops after the drivers have ended their jobs.
    StopQueueThreads();
    DestroyDrivers();
    jobs_->Stop();  // the drivers have ended or cancelled their jobs
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.clear();
  } catch (...) {
    LogCaughtException("kestrin", "host shutdown");
  }
  try {
    // A separate try, so the listener is cleared even when the steps above threw.
    clock_.SetAdvanceListener(nullptr);
  } catch (...) {
    LogCaughtException("kestrin", "host shutdown");
  }
  g_instance = nullptr;
}

Kestrin* Kestrin::Instance() {
  return g_instance;
}

Kestrin& GetKestrin() {
  Kestrin* host = g_instance;
  assert(host && "no host");
  return *host;
}

void Kestrin::AddDevice(const DeviceInfo& info, std::shared_ptr<QVBaseDriver> driver) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back(info);
  // A device without a driver is recorded but gets no queue here.
  if (!driver) return;  // a plain parent has no work
  driver_objects_[info.id] = std::move(driver);
  // Creates the device's queue now, attached to the pool if it is running.
  QueueLocked(info.id);
}

std::vector<ID::Device> Kestrin::Devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ID::Device> ids;
  for (const auto& device : devices_) ids.push_back(device.id);
  return ids;
}

const DeviceInfo* Kestrin::GetDevice(ID::Device id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return DeviceLocked(id);
}

const DeviceInfo* Kestrin::DeviceLocked(ID::Device id) const {
  for (const auto& device : devices_) {
    if (device.id == id) return &device;
  }
  return nullptr;
}

QVBaseDriver* Kestrin::GetDriver(ID::Device id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return DriverLocked(id);
}

QVBaseDriver* Kestrin::DriverLocked(ID::Device id) const {
  auto it = driver_objects_.find(id);
  return it == driver_objects_.end() ? nullptr : it->second.get();
}

std::vector<ID::Device> Kestrin::GetDevicesByDriverFile(const std::string& driverFile) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ID::Device> ids;
  for (const auto& device : devices_) {
    if (device.driverFile == driverFile) ids.push_back(device.id);
  }
  return ids;
}

std::string Kestrin::GetDriverName(ID::Device id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Id 0 never matches the controller; its name is the model, or "Unknown" when that is empty.
  if (id != 0 && id == controller_id_) return controller_model_.empty() ? "Unknown" : controller_model_;
  const DeviceInfo* device = DeviceLocked(id);
  if (!device) return "Unknown";
  // The driver file wins; the device name serves only when no driver file was given.
  return device->driverFile.empty() ? device->name : device->driverFile;
}

void Kestrin::DestroyDrivers() {
  std::vector<std::shared_ptr<QVBaseDriver>> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reverse of devices_, which is AddDevice order.
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) {
      auto found = driver_objects_.find(it->id);
      if (found != driver_objects_.end()) doomed.push_back(found->second);
    }
    driver_objects_.clear();
  }
  // Drivers whose last holder is this vector are destroyed here, outside the lock, so their
  // destructors may call back into the host.
  doomed.clear();  // reverse order of creation, outside the lock
}

WorkQueue& Kestrin::GetQueue(ID::Device device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return QueueLocked(device);
}

WorkQueue& Kestrin::QueueLocked(ID::Device device) {
  // The entry is created on first request for any id, including one without a driver.
  auto& queue = queues_[device];
  if (!queue) {
    queue = std::make_unique<WorkQueue>();
    // Before StartQueueThreads a queue stays detached; that call attaches every queue made so far.
    if (pool_ && pool_->Running()) queue->Attach(*pool_);
  }
  return *queue;
}

boost::asio::io_context& Kestrin::GetIoService(ID::Device device) {
  return GetQueue(device).Context();
}

void Kestrin::StartQueueThreads() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pool is made on first start; a call while it is running changes nothing.
  if (!pool_) pool_ = std::make_unique<WorkPool>("qv.work");
  if (pool_->Running()) return;
  pool_->Start(WorkPool::DefaultSize());
  for (auto& entry : queues_) entry.second->Attach(*pool_);
  // Timers armed before now wait on contexts nobody runs any more.
  for (auto& entry : timers_) {
    if (!entry.second->real) continue;
    // The new steady_timer is built from the stored deadline, so the expiry time is kept.
    entry.second->real.reset();
    ArmRealTimer(entry.first);
  }
}

void Kestrin::StopQueueThreads() {
  // Not under the host's lock: work still running may need it.
  WorkPool* pool = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pool = pool_.get();
  }
  if (!pool) return;
  pool->Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  // Queues are detached only after the pool has stopped.
  for (auto& entry : queues_) entry.second->Detach();
}

std::size_t Kestrin::QueueThreadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pool_ ? pool_->ThreadCount() : 0;
}

void Kestrin::SetController(ID::Device id, const std::string& modelName, const std::string& uuid,
                            const std::string& commonName, const std::string& mac) {
  std::lock_guard<std::mutex> lock(mutex_);
  controller_id_ = id;
  controller_model_ = modelName;
  controller_uuid_ = uuid;
  common_name_ = commonName;
  mac_ = mac;
}

ID::Device Kestrin::GetControllerDeviceId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controller_id_;
}

XmlNode::Ptr Kestrin::GetControllerDocument() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto doc = CreateXmlNode("controller");
  doc->AddChild("uuid", controller_uuid_);
  doc->AddChild("name", controller_model_);
  doc->AddChild("common_name", common_name_);
  doc->AddChild("mac", mac_);
  return doc;
}

std::string Kestrin::GetCommonName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return common_name_;
}

void Kestrin::SetIpv4(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  ipv4_ = address;
}

std::string Kestrin::GetIpv4() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ipv4_;
}

StatsdClient& Kestrin::GetStatsdClient() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (statsd_) return *statsd_;
  }
  // Resolving the endpoint may take a while: not under the host's lock.
  auto client = std::make_unique<StatsdClient>(config_.Get("statsd"));
  std::lock_guard<std::mutex> lock(mutex_);
  // Two racing callers may each build a client; the first one stored is kept and the other is
  // discarded.
  if (!statsd_) statsd_ = std::move(client);
  return *statsd_;
}

ID::Timer Kestrin::AddTimer(ID::Device device, std::uint32_t interval, int unit, bool repeat) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto timer = std::make_shared<Timer>();
  timer->device = device;
  // Example: interval 5 with kSeconds gives 5000 ms.
  timer->interval = UnitLength(unit) * interval;
  timer->repeat = repeat;
  timer->deadline = clock_.Now() + timer->interval;
  ID::Timer id = next_timer_++;
  // Ids skip 0 when the counter wraps, so 0 is never a timer id.
  if (next_timer_ == 0) next_timer_ = 1;
  timers_[id] = timer;
  // Under a manual clock nothing is armed; OnClockAdvanced delivers the expiry.
  if (!clock_.IsManual()) ArmRealTimer(id);
  return id;
}

ID::Timer Kestrin::AddQueueTimer(ID::Device device, Clock::Duration after, std::function<void()> fire) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto timer = std::make_shared<Timer>();
  timer->device = device;
  // Rounded up, so TimerIntervalMs never reports less than the real delay: 1500 µs reads as 2 ms,
  // while the deadline keeps the exact value. Queue timers never repeat.
  timer->interval = std::chrono::ceil<std::chrono::milliseconds>(after);
  timer->deadline = clock_.Now() + after;
  timer->fire = std::move(fire);
  ID::Timer id = next_timer_++;
  if (next_timer_ == 0) next_timer_ = 1;
  timers_[id] = timer;
  if (!clock_.IsManual()) ArmRealTimer(id);
  return id;
}

// Under the host's lock.
void Kestrin::ArmRealTimer(ID::Timer id) {
  auto timer = timers_.at(id);
  if (!timer->real)
    timer->real = std::make_unique<boost::asio::steady_timer>(QueueLocked(timer->device).Executor());
  timer->real->expires_at(timer->deadline);
  // A wait ended by cancel or by destroying the timer reports an error and is ignored; FireTimer
  // looks the id up again.
  timer->real->async_wait([this, id](const boost::system::error_code& error) {
    if (!error) FireTimer(id);
  });
}

// Runs on the timer's device queue.
void Kestrin::FireTimer(ID::Timer id) {
  QVBaseDriver* driver = nullptr;
  std::function<void()> fire;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;  // killed meanwhile
    auto timer = it->second;
    driver = DriverLocked(timer->device);
    fire = timer->fire;
    if (timer->repeat) {
      // The next deadline counts from the previous one, not from now, so lateness does not add up:
      // interval 1000 fired at 1030 next falls due at 2000.
      timer->deadline += timer->interval;
      if (!clock_.IsManual()) ArmRealTimer(id);
    } else {
      timers_.erase(it);
    }
  }
  // Runs outside the lock, so the callback may add or kill timers. A queue timer's fire takes
  // precedence; with no fire and no driver, nothing runs.
  if (fire) {
    fire();
  } else if (driver) {
    driver->OnTimerExpired(id, clock_.WallNow());
  }
}

void Kestrin::OnClockAdvanced() {
  // Manual time: post every expiry that is due, earliest first.
  std::lock_guard<std::mutex> lock(mutex_);
  Clock::TimePoint now = clock_.Now();
  std::vector<std::pair<Clock::TimePoint, ID::Timer>> due;
  for (auto& [id, timer] : timers_) {
    Clock::TimePoint deadline = timer->deadline;
    // Each due expiry of a repeating timer is posted once: interval 100, deadline 100 and now 350
    // post 100, 200 and 300, and each posted FireTimer moves the stored deadline on by one
    // interval.
    do {
      if (deadline > now) break;
      due.emplace_back(deadline, id);
      deadline += timer->interval;
    } while (timer->repeat && timer->interval.count() > 0);
  }
  // Pairs compare by deadline, then by timer id.
  std::stable_sort(due.begin(), due.end());
  for (const auto& [deadline, id] : due) {
    (void)deadline;
    QueueLocked(timers_.at(id)->device).Post([this, id = id] { FireTimer(id); });
  }
}

bool Kestrin::KillTimer(ID::Timer id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  // Cancelling makes a pending wait end with an error; an already posted FireTimer finds the id
  // gone.
  if (it->second->real) it->second->real->cancel();
  timers_.erase(it);
  return true;
}

bool Kestrin::TimerArmed(ID::Timer id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.count(id) != 0;
}

std::uint64_t Kestrin::TimerIntervalMs(ID::Timer id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timers_.find(id);
  return it == timers_.end() ? 0 : static_cast<std::uint64_t>(it->second->interval.count());
}

std::vector<ID::Timer> Kestrin::TimersOf(ID::Device device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ID::Timer> armed;
  for (const auto& [id, timer] : timers_) {
    if (timer->device == device) armed.push_back(id);
  }
  return armed;
}

void Kestrin::RegisterSystemListener(ID::Device queue, ISystemEventCallback* callback, KESTRIN_EVENT event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Duplicates are kept, so a callback registered twice for an event is called twice.
  listeners_.push_back({queue, callback, event});
}

void Kestrin::UnregisterSystemListener(ISystemEventCallback* callback, KESTRIN_EVENT event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removes every entry for the callback and event, whatever its queue.
  listeners_.erase(
      std::remove_if(listeners_.begin(), listeners_.end(),
                     [&](const Listener& l) { return l.callback == callback && l.event == event; }),
      listeners_.end());
}

std::size_t Kestrin::SystemListenerCount(KESTRIN_EVENT event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(listeners_.begin(), listeners_.end(),
                                                [&](const Listener& l) { return l.event == event; }));
}

namespace {
class Response : public response::IResponse {
 public:
  explicit Response(KESTRIN_EVENT event) : event_(event) {}
  KESTRIN_EVENT GetEvent() const override { return event_; }

 private:
  KESTRIN_EVENT event_;
};
}  // namespace

void Kestrin::RaiseSystemEvent(KESTRIN_EVENT event, const std::shared_ptr<SystemEventData>& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Listener& listener : listeners_) {
    if (listener.event != event) continue;
    ISystemEventCallback* callback = listener.callback;
    // The data's shared_ptr is copied into the task, keeping it alive until the task runs on the
    // listener's queue.
    QueueLocked(listener.queue).Post([this, callback, event, data] {
      // The listener may have gone between raising and running.
      {
        std::lock_guard<std::mutex> guard(mutex_);
        bool present = std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
          return l.callback == callback && l.event == event;
        });
        if (!present) return;
      }
      // Called outside the lock, so the callback may register or unregister listeners.
      callback->OnSystemEvent(Response(event), data.get());
    });
  }
}

int Kestrin::SendCommand(ID::Device from, ID::Device to, const ICmdMessage::Ptr& message) {
  QVBaseDriver* target = GetDriver(to);
  if (!target) {
    // -1 when the target has no driver.
    LOG4CPLUS_WARN(Log(), "command " << message->GetName() << " for unknown device " << to);
    return -1;
  }
  // Recorded before posting, so the journal lists commands in the order they were sent.
  Record({JournalEntry::kCommand, from, to, message->ToXml()});
  GetQueue(to).Post([this, to, message] {
    if (QVBaseDriver* driver = GetDriver(to)) {
      // The command table is tried first; only a name it lacks goes to the UI table, whose XML is
      // discarded.
      if (!driver->DispatchCmd(*message)) driver->DispatchUICmd(*message);
    }
  });
  return 0;
}

XmlNode::Ptr Kestrin::SendUIRequest(ID::Device to, const ICmdMessage::Ptr& message) {
  if (!GetDriver(to)) return nullptr;
  // The target's driver is looked up again on its queue, where the UI handler's XML is produced.
  return GetQueue(to).Call([this, to, message]() -> XmlNode::Ptr {
    QVBaseDriver* driver = GetDriver(to);
    return driver ? driver->DispatchUICmd(*message) : nullptr;
  });
}

void Kestrin::AddVariable(ID::Device device, ID::Variable id, const std::string& name,
                          const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by device and variable id; the name is only logged, not stored.
  variables_[{device, id}] = value;
  LOG4CPLUS_DEBUG(Log(), "device " << device << " declared variable " << id << " " << name << " = " << value);
}

void Kestrin::SetVariable(ID::Device device, ID::Variable id, const std::string& value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is released first because Record takes the same non-recursive mutex.
    variables_[{device, id}] = value;
  }
  Record({JournalEntry::kVariable, device, id, value});
}

std::string Kestrin::GetVariable(ID::Device device, ID::Variable id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = variables_.find({device, id});
  return it == variables_.end() ? std::string() : it->second;
}

void Kestrin::Record(const JournalEntry& entry) {
  std::function<void(const JournalEntry&)> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back(entry);
    journal_bytes_ += JournalCost(entry);
    // Drops the oldest entries while over the cap but keeps at least one: a lone entry with 200
    // KiB of text stays.
    while (journal_bytes_ > kJournalBytes && journal_.size() > 1) {
      journal_bytes_ -= JournalCost(journal_.front());
      journal_.pop_front();
    }
    listener = journal_listener_;
  }
  // The listener is copied under the lock and called outside it, so it may call Journal.
  if (listener) listener(entry);
}

std::vector<JournalEntry> Kestrin::Journal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {journal_.begin(), journal_.end()};
}

void Kestrin::ClearJournal() {
  std::lock_guard<std::mutex> lock(mutex_);
  journal_.clear();
  journal_bytes_ = 0;
}

void Kestrin::SetJournalListener(std::function<void(const JournalEntry&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  journal_listener_ = std::move(listener);
}

// --- registries -------------------------------------------------------------

IInstanceManager::~IInstanceManager() = default;

int InstanceManager::Publish(const std::string& id, void* instance) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null instance is refused with -1; an existing id is replaced.
  if (!instance) return -1;
  instances_[id] = instance;
  return 0;
}

int InstanceManager::Withdraw(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return instances_.erase(id) ? 0 : -1;
}

int InstanceManager::Find(const std::string& id, void** out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = instances_.find(id);
  // out is set to null on a miss, when out is given.
  if (out) *out = it == instances_.end() ? nullptr : it->second;
  return it == instances_.end() ? -1 : 0;
}

int EventManager::Subscribe(ID::Device source, ID::Event event, QVBaseDriver* listener) {
  if (!listener) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  // Duplicates are kept; Unsubscribe removes one at a time.
  subscriptions_.emplace_back(source, event, listener);
  return 0;
}

int EventManager::Unsubscribe(ID::Device source, ID::Event event, QVBaseDriver* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removes only the first matching subscription.
  auto it = std::find(subscriptions_.begin(), subscriptions_.end(), std::make_tuple(source, event, listener));
  if (it == subscriptions_.end()) return -1;
  subscriptions_.erase(it);
  return 0;
}

void EventManager::UnsubscribeAll(QVBaseDriver* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                      [&](const auto& s) { return std::get<2>(s) == listener; }),
                       subscriptions_.end());
}

void EventManager::Fire(ID::Device source, ID::Event event) {
  // Listeners are copied under the lock and posted outside it.
  std::vector<QVBaseDriver*> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [s, e, listener] : subscriptions_) {
      if (s == source && e == event) listeners.push_back(listener);
    }
  }
  for (QVBaseDriver* listener : listeners) {
    // Posted to the listener's own device queue, where the subscription is checked again before
    // the call.
    host_.GetQueue(listener->GetDeviceId()).Post([this, source, event, listener] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it =
            std::find(subscriptions_.begin(), subscriptions_.end(), std::make_tuple(source, event, listener));
        if (it == subscriptions_.end()) return;  // unsubscribed meanwhile
      }
      listener->OnEventFired(source, event);
    });
  }
}

std::vector<void*> DriverManager::GetDrivers(const std::string& id) const {
  std::vector<void*> found;
  for (ID::Device device : host_.Devices()) {
    void* instance = nullptr;
    // A negative result or a null instance leaves the device out.
    if (GetInterface(device, id, &instance) >= 0 && instance) found.push_back(instance);
  }
  return found;
}

int DriverManager::GetInterface(ID::Device device, const std::string& id, void** out) const {
  // Cleared first, so every failure leaves out null.
  if (out) *out = nullptr;
  QVBaseDriver* driver = host_.GetDriver(device);
  if (!driver) return -1;
  return driver->QueryInterface(id, out);
}

SystemEventData::~SystemEventData() = default;
response::IResponse::~IResponse() = default;
ISystemEventCallback::~ISystemEventCallback() = default;

}  // namespace qv
