#pragma once
// The base of every driver the host loads, and of agents.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/Api.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/Dispatchers.h"
#include "kestrin/Managers.h"
#include "kestrin/SystemEvents.h"
#include "kestrin/XmlNode.h"

namespace qv {

class ConfigManager;
class StatsdClient;

class QV_API QVBaseDriver : public UICmdDispatcher, public CmdDispatcher {
 public:
  QVBaseDriver(IInstanceManager& instances, DriverMultiplicity multiplicity);
  ~QVBaseDriver() override;

  // Lifecycle, called by the host on the device's work queue: Initialize,
  // RegisterVariables, RegisterCommands, then (once every device is
  // initialised) LateInitialize; OnDestroy before the host deletes it.
  virtual int QueryInterface(const std::string& id, void** out);
  virtual void LateInitialize();
  virtual void OnDestroy();
  virtual XmlNode::Ptr GetPersistState(ItemFilterFlags flags);
  virtual void OnEventFired(ID::Device device, ID::Event event);
  virtual void OnTimerExpired(ID::Timer id, std::time_t when);
  virtual int Initialize(ID::Device device, XmlNode::Ptr& config, XmlNode::Ptr state);
  virtual void RegisterCommands();
  virtual void RegisterVariables();

  ID::Device GetDeviceId() const { return device_; }
  DriverMultiplicity GetMultiplicity() const { return multiplicity_; }

  // Timers; |unit| is a TimerUnit, |repeat| keeps the timer running until killed.
  ID::Timer AddTimer(std::uint32_t interval, int unit, bool repeat);
  // Stops the timer; with |clear| the id is set to 0.
  void KillTimer(ID::Timer& id, bool clear);

  void FireEvent(ID::Event event, const std::string& name);
  void SendDataToUI(const XmlNode::Ptr& node);

  ICmdMessage::Ptr CreateCommandMessageFromName(const std::string& name) const;
  // Null when the text is not a command message.
  ICmdMessage::Ptr CreateCommandMessageFromXml(const std::string& xml) const;
  // Queues the message on the device's work queue; negative when the device
  // is unknown. No reply is ever written to |reply|.
  int SendCommand(ID::Device device, const ICmdMessage::Ptr& message, XmlNode::Ptr* reply, bool async);
  XmlNode::Ptr SendUIRequestCommand(ID::Device device, const ICmdMessage::Ptr& message);

  int RegisterListener(ISystemEventCallback& callback, KESTRIN_EVENT event, int argument);
  int UnregisterListener(ISystemEventCallback& callback, KESTRIN_EVENT event, int argument);

  // Host variables of this device.
  void VmAdd(ID::Variable id, const std::string& name, int type, const std::string& initial, bool flag1,
             bool flag2, const std::string& text);
  void ChangeMyVariable(ID::Variable id, bool value);

  IInstanceManager& GetInstanceManager() { return instances_; }
  EventManager& GetEventManager();
  DriverManager& GetDriverManager();
  ConfigManager& GetConfigManager();
  StatsdClient& GetStatsdClient();
  std::string DmGetDriverName(ID::Device device) const;

 private:
  IInstanceManager& instances_;
  DriverMultiplicity multiplicity_;
  ID::Device device_ = 0;
};

// The base of agents: drivers that are not bound to hardware.
class QV_API QVBaseAgentDriver : public QVBaseDriver {
 public:
  using QVBaseDriver::QVBaseDriver;
  ~QVBaseAgentDriver() override;
};

// The two entry points every agent library exports.
using CreationFunc = QVBaseDriver* (*)(IInstanceManager&);
using GetAgentNameFunc = void (*)(std::vector<std::string>&);
using GetCreationFuncFunc = CreationFunc (*)();

}  // namespace qv
