#pragma once
// The host's registries: published interfaces, event subscriptions and the
// drivers behind devices.

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "kestrin/Api.h"

namespace qv {

class QVBaseDriver;
class Kestrin;

// Named interfaces, published as untyped pointers like the host's COM-style
// registry. Negative results mean absent or refused.
class QV_API IInstanceManager {
 public:
  virtual ~IInstanceManager();
  virtual int Publish(const std::string& id, void* instance) = 0;
  virtual int Withdraw(const std::string& id) = 0;
  virtual int Find(const std::string& id, void** out) const = 0;
};

class QV_API InstanceManager : public IInstanceManager {
 public:
  int Publish(const std::string& id, void* instance) override;
  int Withdraw(const std::string& id) override;
  int Find(const std::string& id, void** out) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, void*> instances_;
};

// Subscriptions of drivers to the events that devices fire; the listener's
// OnEventFired runs on the listener's own work queue.
class QV_API EventManager {
 public:
  explicit EventManager(Kestrin& host) : host_(host) {}
  int Subscribe(ID::Device source, ID::Event event, QVBaseDriver* listener);
  int Unsubscribe(ID::Device source, ID::Event event, QVBaseDriver* listener);
  void UnsubscribeAll(QVBaseDriver* listener);
  void Fire(ID::Device source, ID::Event event);

 private:
  Kestrin& host_;
  mutable std::mutex mutex_;
  std::vector<std::tuple<ID::Device, ID::Event, QVBaseDriver*>> subscriptions_;
};

class QV_API DriverManager {
 public:
  explicit DriverManager(Kestrin& host) : host_(host) {}
  // The interface |id| of every device's driver that implements it.
  std::vector<void*> GetDrivers(const std::string& id) const;
  // The interface |id| of one device's driver; negative when it has none.
  int GetInterface(ID::Device device, const std::string& id, void** out) const;

 private:
  Kestrin& host_;
};

}  // namespace qv
