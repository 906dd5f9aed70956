#pragma once
// The communication server role of this controller: its mode, the server's
// address (client mode), the STUN address learned by the "commserver"
// profile, the residence controllers (server mode) and the named remote
// events. Requests change that state and turn each change into FreeSWITCH
// api commands and system-manager runs. FreeSWITCH documents read it from
// other threads, so every field is guarded; no lock is held while commands
// are queued or sysman runs.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commserver/CommServerEvent.h"
#include "directory/CommserverMode.h"
#include "directory/CommserverView.h"
#include "directory/ResidenceController.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class event_socket_patron;

class CommserverManager {
 public:
  // Results of the requests; the reply element of the host command is named
  // after them.
  static constexpr const char* kSuccess = "success";
  static constexpr const char* kFail = "fail";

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

  // --- requests of the host commands -------------------------------------
  // "commserver" with "mode"; "Not Set" until LateInitialize has run.
  qv::XmlNode::Ptr GetModeRequest() const;
  // "Client", "Server" (only on the qualifying models: elsewhere it
  // disables) or "Disabled". Any other text, or the mode in force, fails and
  // changes nothing.
  std::string SetModeRequest(const std::string& requested, const std::string& controllerName);
  qv::XmlNode::Ptr GetAddressRequest() const;
  std::string SetAddressRequest(const std::string& address);
  // The "controllers" element; FreeSWITCH reloads its access lists.
  qv::XmlNode::Ptr GetControllersRequest();
  // |xml|: a "controllers" element of "controller" entries (or any root
  // whose first child is one). All entries are checked before any is added.
  std::string AddResidenceControllerRequest(const std::string& xml);
  // Parameters "original", "name", "address", "extension", "group".
  std::string EditResidenceControllerRequest(const qv::ICmdMessage& message);
  // |xml| as for add; each entry needs only its "name".
  std::string RemoveResidenceControllerRequest(const std::string& xml);
  qv::XmlNode::Ptr GetEventsRequest() const;
  std::string AddEventRequest(const std::string& name);
  // Parameters "original" and "name".
  std::string EditEventRequest(const qv::ICmdMessage& message);
  std::string RemoveEventRequest(const std::string& name);
  // Sends the command message to the communication server as a SIP INFO
  // from |ownAddress|, with the STUN address as "from" when there is one.
  std::string SendEventRequest(const qv::ICmdMessage::Ptr& message, const std::string& ownAddress);
  // The legacy pair: "comServer" with "useServer" and "ipAddress".
  qv::XmlNode::Ptr GetLegacyAddressRequest() const;
  // Stores a new server address (client mode when |useServer|) and reloads
  // as SetAddressRequest does. True when the address changed.
  bool SetLegacyAddressRequest(const std::string& address, bool useServer);

  // The system manager tool, with an optional target host.
  void SendSysmanCommand(const std::string& command, const std::string& host) const;

  // --- accessors -----------------------------------------------------------
  CommserverMode GetMode() const { return mode_; }
  // The mode alone, no commands (migration of an old state).
  void SetMode(CommserverMode mode) { mode_ = mode; }
  std::string GetAddress() const;
  void SetAddress(const std::string& address);
  std::string GetStunAddress() const;
  void SetStunAddress(const std::string& address);

  // Copies, for readers on any thread.
  std::vector<ResidenceController> CopyControllers() const;
  // Mode, address and controllers, copied together.
  CommserverView View() const;
  std::vector<CommServerEvent> CopyEvents() const;
  std::optional<CommServerEvent> FindEvent(const std::string& name) const;
  bool IsResidenceControllerAddress(const std::string& address) const;

  // The live lists, for tests that fill them directly; callers on other
  // threads use the copies above.
  ResidenceControllerList::Ptr GetControllers() const { return controllers_; }
  CommServerEventList::Ptr GetEvents() const { return events_; }

  // Models that may serve other residences.
  static bool IsServerModel(const std::string& controllerName);

 private:
  // What a request leaves to do once the lock is released.
  struct Effects {
    std::string sysman;                 // command for the system manager, or empty
    std::vector<std::string> commands;  // api commands, in order
  };

  void apply_(const Effects& effects) const;
  // Stores the server address (and |mode|, when given), then reloads.
  std::string set_server_address_(const std::string& address, std::optional<CommserverMode> mode);

  std::shared_ptr<event_socket_patron> link_;
  mutable std::mutex mutex_;
  std::string stun_address_;
  std::atomic<CommserverMode> mode_{NotSet};
  std::string address_;
  ResidenceControllerList::Ptr controllers_;
  CommServerEventList::Ptr events_;
  std::atomic<bool> initialized_{false};
};

}  // namespace qv_videointercom
