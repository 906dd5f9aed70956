#pragma once
// The communication server role of this controller: its mode, the server's
// address (client mode), the STUN address learned by the "commserver"
// profile, the residence controllers (server mode) and the named remote
// events. FreeSWITCH documents read it from other threads, so every field
// is guarded.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "kestrin/XmlNode.h"
#include "remote/CommServerEvent.h"
#include "remote/CommserverMode.h"
#include "remote/ResidenceController.h"

namespace qv_videointercom {

class event_socket_patron;

class CommserverManager {
 public:
  explicit CommserverManager(std::shared_ptr<event_socket_patron> link);
  virtual ~CommserverManager();

  // Applies the saved "commserver" element (null: disabled). In server mode
  // waits for the controller's name ("NA": not yet known) and stays
  // uninitialised until called again.
  void LateInitialize(const qv::XmlNode::Ptr& state, const std::string& controllerName);
  bool IsInitialized() const { return initialized_; }

  // The saved "commserver" element: "mode", "address" in client mode,
  // "controllers", "events".
  qv::XmlNode::Ptr GetState() const;

  // The system manager tool, with an optional target host.
  void SendSysmanCommand(const std::string& command, const std::string& host) const;

  CommserverMode GetMode() const { return mode_; }
  void SetMode(CommserverMode mode) { mode_ = mode; }
  std::string GetAddress() const;
  void SetAddress(const std::string& address);
  std::string GetStunAddress() const;
  void SetStunAddress(const std::string& address);

  // Copies of the lists' shared pointers; readers on other threads take a
  // snapshot with the Copy operations instead of reading the live lists.
  ResidenceControllerList::Ptr GetControllers() const { return controllers_; }
  CommServerEventList::Ptr GetEvents() const { return events_; }
  std::vector<ResidenceController> CopyControllers() const;
  std::recursive_mutex& ControllersMutex() const { return controllers_mutex_; }

  // Models that may serve other residences.
  static bool IsServerModel(const std::string& controllerName);

 protected:
  void queue_command_(const std::string& command) const;

 private:
  std::shared_ptr<event_socket_patron> link_;
  mutable std::mutex text_mutex_;
  std::string stun_address_;
  std::atomic<CommserverMode> mode_{NotSet};
  std::string address_;
  ResidenceControllerList::Ptr controllers_;
  mutable std::recursive_mutex controllers_mutex_;
  CommServerEventList::Ptr events_;
  std::atomic<bool> initialized_{false};
};

}  // namespace qv_videointercom
