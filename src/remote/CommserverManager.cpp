/*
 * Holds this controller's commserver role. LateInitialize applies the saved element: it sets the
 * mode and client address, starts the FreeSWITCH profile in server mode, and switches the STUN
 * server through sysman before loading the controller and event lists. GetState writes the same
 * element back. The text fields share text_mutex_, the controller list has its own recursive
 * mutex, and the mode and initialised flag are atomics.
 */
#include "remote/CommserverManager.h"

#include "eventlink/event_socket_patron.h"
#include "kestrin/Log.h"
#include "remote/Sysman.h"

namespace qv_videointercom {

CommserverManager::CommserverManager(std::shared_ptr<event_socket_patron> link)
    : link_(std::move(link)),
      controllers_(std::make_shared<ResidenceControllerList>()),
      events_(std::make_shared<CommServerEventList>()) {}

CommserverManager::~CommserverManager() = default;

bool CommserverManager::IsServerModel(const std::string& controllerName) {
  return controllerName == "Quorvane MX-12" || controllerName == "Quorvane ARC 7" ||
         controllerName == "Quorvane LX-7";
}

void CommserverManager::queue_command_(const std::string& command) const {
  // Without an event socket link, the command is dropped.
  if (link_) link_->queue_command(command);
}

void CommserverManager::SendSysmanCommand(const std::string& command, const std::string& host) const {
  RunSysman(command, host);
}

std::string CommserverManager::GetAddress() const {
  std::lock_guard<std::mutex> lock(text_mutex_);
  return address_;
}

void CommserverManager::SetAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(text_mutex_);
  address_ = address;
}

std::string CommserverManager::GetStunAddress() const {
  std::lock_guard<std::mutex> lock(text_mutex_);
  return stun_address_;
}

void CommserverManager::SetStunAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(text_mutex_);
  stun_address_ = address;
}

// Each controller is copied under the lock, so callers can iterate the result without holding
// controllers_mutex_.
std::vector<ResidenceController> CommserverManager::CopyControllers() const {
  std::lock_guard<std::recursive_mutex> lock(controllers_mutex_);
  std::vector<ResidenceController> copy;
  for (const auto& controller : controllers_->Controllers()) copy.push_back(*controller);
  return copy;
}

void CommserverManager::LateInitialize(const qv::XmlNode::Ptr& state, const std::string& controllerName) {
  if (!state) {
    LOG4CPLUS_INFO(Log(), "CommserverManager::LateInitialize: Disabling commserver");
    mode_ = Disabled;
    initialized_ = true;
    return;
  }
  std::string mode = state->GetChildData("mode");
  std::string word = "disable";
  // Cleared first, so every mode except a client with an address leaves the address empty.
  SetAddress("");
  if (mode == "Client") {
    std::string address = state->GetChildData("address");
    if (!address.empty()) {
      LOG4CPLUS_INFO(Log(), "CommserverManager::LateInitialize: Changing commserver to client mode");
      mode_ = Client;
      SetAddress(address);
    } else {
      // Here mode_ keeps its previous value and word stays "disable", so the STUN server is turned
      // off.
      LOG4CPLUS_ERROR(Log(), "CommserverManager::LateInitialize: Commserver address is missing.");
    }
  } else if (mode == "Server") {
    // Returns before sysman and the lists, and initialized_ stays false, so a later call with the
    // real name does the whole setup; the address is already cleared.
    if (controllerName == "NA") {
      LOG4CPLUS_WARN(
          Log(),
          "CommserverManager::LateInitialize: Not setting up commserver yet - controller name is unassigned");
      return;
    }
    if (!IsServerModel(controllerName)) {
      LOG4CPLUS_INFO(Log(),
                     "CommserverManager::LateInitialize: Disabling commserver - not a MX-12, ARC 7 or LX-7");
      mode_ = Disabled;
    } else {
      LOG4CPLUS_INFO(Log(), "CommserverManager::LateInitialize: Changing commserver to server mode");
      mode_ = Server;
      word = "enable";
      // Only server mode starts the profile, and word becomes "enable", so the sysman command
      // below is "enable stunserver".
      queue_command_("sofia profile commserver start");
    }
  } else {
    LOG4CPLUS_INFO(Log(), "CommserverManager::LateInitialize: Disabling commserver");
    mode_ = Disabled;
  }
  // Sent on every path that gets here, with an empty host; for example, client mode sends "disable
  // stunserver".
  SendSysmanCommand(word + " stunserver", "");
  // Each list is reloaded only when its element is present; otherwise the current entries stay.
  // The controller list is locked because other threads read it.
  if (auto controllers = state->GetChild("controllers")) {
    std::lock_guard<std::recursive_mutex> lock(controllers_mutex_);
    controllers_->LoadFromXml(controllers);
  }
  if (auto events = state->GetChild("events")) events_->LoadFromXml(events);
  initialized_ = true;
}

qv::XmlNode::Ptr CommserverManager::GetState() const {
  auto state = qv::CreateXmlNode("commserver");
  // Read once so that the mode text and the address decision agree even if SetMode runs meanwhile.
  CommserverMode mode = mode_;
  LOG4CPLUS_TRACE(Log(), "CommserverManager::GetState: mode " << CommserverModeText(mode));
  state->AddChild("mode", CommserverModeText(mode));
  if (mode == Client) state->AddChild("address", GetAddress());
  {
    // The lock is held only while the controller list is serialised.
    std::lock_guard<std::recursive_mutex> lock(controllers_mutex_);
    state->AddChild(controllers_->ToXml());
  }
  state->AddChild(events_->ToXml());
  return state;
}

}  // namespace qv_videointercom
