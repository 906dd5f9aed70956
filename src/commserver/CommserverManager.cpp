/*
 * Keeps the comm server's configuration: the mode, the server address, the STUN address, the
 * residence controllers and the remote events. It turns host requests into changes to that
 * configuration, plus the system and FreeSWITCH commands the changes call for. Requests check
 * their input, then change the shared state while holding mutex_. When a change needs commands,
 * they hand an Effects value to apply_, which runs the sysman command and queues the FreeSWITCH
 * commands on the link. LateInitialize must run with the saved state before the mode is reported
 * as set, and GetState writes that state back in the form LateInitialize reads.
 */
#include "commserver/CommserverManager.h"

#include <set>

#include "commserver/CommserverText.h"
#include "eventlink/event_socket_patron.h"
#include "feature/Sysman.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// FreeSWITCH commands queued after changes. reloadacl re-reads the access lists, rescan makes the
// commserver profile pick up new gateways, and restart reloads the profile whole. killgw, with a
// gateway name appended after its trailing space, drops one gateway.
constexpr const char* kReloadAcl = "reloadacl";
constexpr const char* kRescan = "sofia profile commserver rescan";
constexpr const char* kRestart = "sofia profile commserver restart reloadxml";
constexpr const char* kKillGateway = "sofia profile commserver killgw ";

// The entries of a controllers document: the children of its "controllers"
// root, or of the first child of any other root. Null when the text is not
// XML.
std::optional<std::vector<qv::XmlNode::Ptr>> EntriesOf(const std::string& xml) {
  // Example: "<controllers><c/><c/></controllers>" gives two entries and
  // "<x><list><c/></list></x>" gives one. A root of another name with no child gives an empty
  // list, not null.
  auto document = qv::CreateXmlDocument(xml);
  qv::XmlNode::Ptr root = document ? document->GetRoot() : nullptr;
  if (!root) return std::nullopt;
  qv::XmlNode::Ptr list = root->GetName() == "controllers" ? root : root->GetFirstChild();
  if (!list) return std::vector<qv::XmlNode::Ptr>();
  return list->GetChildren();
}

// Why a controller cannot be kept, or null when it can.
const char* ControllerProblem(const ResidenceController& controller) {
  // The checks run in this order, and only the first one that fails is reported.
  if (controller.GetExtension() == 0) return "the extension is missing";
  if (!IsCommserverName(controller.GetName())) return "the name is not usable as a gateway name";
  if (!IsCommserverAddress(controller.GetAddress())) return "the address is no IPv4 address or host name";
  return nullptr;
}

}  // namespace

CommserverManager::CommserverManager(std::shared_ptr<event_socket_patron> link)
    : link_(std::move(link)),
      controllers_(std::make_shared<ResidenceControllerList>()),
      events_(std::make_shared<CommServerEventList>()) {}

CommserverManager::~CommserverManager() = default;

bool CommserverManager::IsServerModel(const std::string& controllerName) {
  // Exact, case-sensitive match on the controller name; any other model, "NA" included, is refused
  // server mode.
  return controllerName == "Quorvane MX-12" || controllerName == "Quorvane ARC 7" ||
         controllerName == "Quorvane LX-7";
}

void CommserverManager::apply_(const Effects& effects) const {
  // The sysman command runs even without a link, in which case the FreeSWITCH commands are
  // dropped. Callers invoke this after leaving mutex_, so the lock is never held while commands go
  // out.
  if (!effects.sysman.empty()) SendSysmanCommand(effects.sysman, "");
  if (!link_) return;
  for (const std::string& command : effects.commands) link_->queue_command(command);
}

void CommserverManager::SendSysmanCommand(const std::string& command, const std::string& host) const {
  RunSysman(command, host);
}

std::string CommserverManager::GetAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return address_;
}

void CommserverManager::SetAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  address_ = address;
}

std::string CommserverManager::GetStunAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stun_address_;
}

void CommserverManager::SetStunAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  stun_address_ = address;
}

// Copies let callers iterate without holding mutex_ while the list may change.
std::vector<ResidenceController> CommserverManager::CopyControllers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ResidenceController> copy;
  for (const auto& controller : controllers_->Controllers()) copy.push_back(*controller);
  return copy;
}

std::vector<CommServerEvent> CommserverManager::CopyEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CommServerEvent> copy;
  for (const auto& event : events_->Events()) copy.push_back(*event);
  return copy;
}

std::optional<CommServerEvent> CommserverManager::FindEvent(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  CommServerEvent::Ptr event = events_->FindByName(name);
  if (!event) return std::nullopt;
  return *event;
}

bool CommserverManager::IsResidenceControllerAddress(const std::string& address) const {
  // An exact string comparison, so a host name never matches the IPv4 address it stands for.
  if (address.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& controller : controllers_->Controllers()) {
    if (controller->GetAddress() == address) return true;
  }
  return false;
}

void CommserverManager::LateInitialize(const qv::XmlNode::Ptr& state, const std::string& controllerName) {
  // Without a saved state the manager still counts as initialized, in Disabled mode.
  if (!state) {
    LOG4CPLUS_INFO(Log(), "CommserverManager::LateInitialize: Disabling commserver");
    mode_ = Disabled;
    initialized_ = true;
    return;
  }
  const std::string mode = state->GetChildData("mode");
  // Returning here leaves initialized_ false and nothing changed, so the feature's
  // controller_named can call again once the name is known.
  if (mode == "Server" && controllerName == "NA") {
    LOG4CPLUS_WARN(
        Log(),
        "CommserverManager::LateInitialize: Not setting up commserver yet - controller name is unassigned");
    return;
  }
  Effects effects;
  // Every outcome except a usable Server mode switches the system STUN server off.
  effects.sysman = "disable stunserver";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The address is cleared for every mode and set again only for Client, so a Server or Disabled
    // state never keeps an old server address.
    address_.clear();
    if (mode == "Client") {
      const std::string address = state->GetChildData("address");
      if (!address.empty()) {
        LOG4CPLUS_INFO(Log(), "CommserverManager::LateInitialize: Changing commserver to client mode");
        mode_ = Client;
        address_ = address;
      } else {
        // In this case mode_ keeps whatever value it had; only the address is lost.
        LOG4CPLUS_ERROR(Log(), "CommserverManager::LateInitialize: Commserver address is missing.");
      }
    } else if (mode == "Server" && !IsServerModel(controllerName)) {
      LOG4CPLUS_INFO(Log(),
                     "CommserverManager::LateInitialize: Disabling commserver - not a MX-12, ARC 7 or LX-7");
      mode_ = Disabled;
    } else if (mode == "Server") {
      LOG4CPLUS_INFO(Log(), "CommserverManager::LateInitialize: Changing commserver to server mode");
      mode_ = Server;
      effects.sysman = "enable stunserver";
      // Only Server mode queues a FreeSWITCH command here: the profile's start.
      effects.commands.push_back("sofia profile commserver start");
    } else {
      LOG4CPLUS_INFO(Log(), "CommserverManager::LateInitialize: Disabling commserver");
      mode_ = Disabled;
    }
    // The lists are loaded whatever the mode, so a Disabled state keeps its controllers and
    // events.
    if (auto controllers = state->GetChild("controllers")) controllers_->LoadFromXml(controllers);
    if (auto events = state->GetChild("events")) events_->LoadFromXml(events);
  }
  apply_(effects);
  // Set only after the effects are sent; until then GetModeRequest reports NotSet.
  initialized_ = true;
}

qv::XmlNode::Ptr CommserverManager::GetState() const {
  auto state = qv::CreateXmlNode("commserver");
  std::lock_guard<std::mutex> lock(mutex_);
  const CommserverMode mode = mode_;
  LOG4CPLUS_TRACE(Log(), "CommserverManager::GetState: mode " << CommserverModeText(mode));
  state->AddChild("mode", CommserverModeText(mode));
  // The address is saved only in Client mode, matching LateInitialize, which reads it only for
  // Client.
  if (mode == Client) state->AddChild("address", address_);
  state->AddChild(controllers_->ToXml());
  state->AddChild(events_->ToXml());
  return state;
}

qv::XmlNode::Ptr CommserverManager::GetModeRequest() const {
  LOG4CPLUS_TRACE(Log(), "CommserverManager::GetModeRequest called");
  // Before LateInitialize has finished, NotSet is reported whatever mode_ holds.
  const CommserverMode mode = initialized_ ? mode_.load() : NotSet;
  if (initialized_ && mode == NotSet)
    LOG4CPLUS_ERROR(Log(), "CommserverManager::GetModeRequest: Value has not been set");
  auto reply = qv::CreateXmlNode("commserver");
  reply->AddChild("mode", CommserverModeText(mode));
  return reply;
}

std::string CommserverManager::SetModeRequest(const std::string& requested,
                                              const std::string& controllerName) {
  LOG4CPLUS_TRACE(Log(), "CommserverManager::SetModeRequest called.");
  Effects effects;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const CommserverMode current = mode_;
    CommserverMode next;
    // A request for the current mode, or for a mode other than the three names, is refused.
    // Example: "Server" on "Quorvane ARC 7" in Client mode sets Server, runs "enable stunserver",
    // and queues reloadacl, then "sofia profile commserver start reloadxml".
    if (requested == "Client" && current != Client) {
      LOG4CPLUS_TRACE(Log(), "CommserverManager::SetModeRequest: Changing to client mode");
      next = Client;
    } else if (requested == "Server" && current != Server) {
      if (IsServerModel(controllerName)) {
        LOG4CPLUS_INFO(Log(), "CommserverManager::SetModeRequest: Changing commserver to server mode");
        next = Server;
      } else {
        // On another model, Server still counts as a change: from Client or Disabled it sets
        // Disabled and reports success.
        LOG4CPLUS_INFO(
            Log(), "CommserverManager::SetModeRequest: Disabling commserver - not a MX-12, ARC 7 or LX-7");
        next = Disabled;
      }
    } else if (requested == "Disabled" && current != Disabled) {
      LOG4CPLUS_TRACE(Log(), "CommserverManager::SetModeRequest: Disabling");
      next = Disabled;
    } else {
      LOG4CPLUS_WARN(Log(), "CommserverManager::SetModeRequest: Refusing mode \""
                                << requested << "\" in mode " << CommserverModeText(current));
      return kFail;
    }
    mode_ = next;
    // Client and Server both enable the STUN server and start the profile; only Disabled stops
    // them.
    const bool on = next != Disabled;
    effects.sysman = std::string(on ? "enable" : "disable") + " stunserver";
    effects.commands = {kReloadAcl,
                        std::string("sofia profile commserver ") + (on ? "start" : "stop") + " reloadxml"};
  }
  apply_(effects);
  return kSuccess;
}

qv::XmlNode::Ptr CommserverManager::GetAddressRequest() const {
  LOG4CPLUS_TRACE(Log(), "CommserverManager::GetAddressRequest called");
  auto reply = qv::CreateXmlNode("commserver");
  reply->AddChild("address", GetAddress());
  LOG4CPLUS_TRACE(Log(), "CommserverManager::GetAddressRequest end");
  return reply;
}

std::string CommserverManager::set_server_address_(const std::string& address,
                                                   std::optional<CommserverMode> mode) {
  // Checked before the lock, so a refused address changes neither address_ nor mode_.
  if (!IsCommserverAddress(address)) {
    LOG4CPLUS_WARN(Log(), "CommserverManager: Refusing server address \""
                              << address << "\": no IPv4 address or host name");
    return kFail;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    address_ = address;
    if (mode) mode_ = *mode;
  }
  // Any accepted address reloads the ACL and restarts the profile, even when it equals the old
  // one.
  apply_({"", {kReloadAcl, kRestart}});
  return kSuccess;
}

std::string CommserverManager::SetAddressRequest(const std::string& address) {
  LOG4CPLUS_TRACE(Log(), "CommserverManager::SetAddressRequest called.");
  return set_server_address_(address, std::nullopt);
}

qv::XmlNode::Ptr CommserverManager::GetLegacyAddressRequest() const {
  auto reply = qv::CreateXmlNode("comServer");
  const bool client = mode_ == Client;
  // Outside Client mode the reply gives useServer 0 and the loopback address instead of the stored
  // one.
  reply->AddChild("useServer", client ? 1 : 0);
  reply->AddChild("ipAddress", client ? GetAddress() : std::string("127.0.0.1"));
  return reply;
}

bool CommserverManager::SetLegacyAddressRequest(const std::string& address, bool useServer) {
  // An empty or unchanged address returns false even when useServer differs. A false useServer
  // leaves the mode as it is rather than disabling it. True means the address was accepted.
  if (address.empty() || address == GetAddress()) return false;
  return set_server_address_(address, useServer ? std::optional<CommserverMode>(Client) : std::nullopt) ==
         kSuccess;
}

qv::XmlNode::Ptr CommserverManager::GetControllersRequest() {
  qv::XmlNode::Ptr reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reply = controllers_->ToXml();
  }
  // Every read of the list also queues reloadacl.
  apply_({"", {kReloadAcl}});
  return reply;
}

std::string CommserverManager::AddResidenceControllerRequest(const std::string& xml) {
  LOG4CPLUS_TRACE(Log(), "CommserverManager::AddResidenceControllerRequest called.");
  if (xml.empty()) {
    LOG4CPLUS_ERROR(Log(), "CommserverManager::AddResidenceControllerRequest: XML is empty");
    return kFail;
  }
  const auto entries = EntriesOf(xml);
  // An unparsable document and one without entries are both refused.
  if (!entries || entries->empty()) {
    LOG4CPLUS_ERROR(Log(), "CommserverManager::AddResidenceControllerRequest: no controller in the XML");
    return kFail;
  }
  std::vector<ResidenceController::Ptr> added;
  for (const auto& entry : *entries) {
    auto controller = std::make_shared<ResidenceController>(
        entry->GetChildData("name"), entry->GetChildData("address"),
        ResidenceController::ExtensionFromText(entry->GetChildData("extension")),
        entry->GetChildData("group"));
    LOG4CPLUS_TRACE(Log(), "CommserverManager::AddResidenceControllerRequest residenceName:"
                               << controller->GetName() << " residenceAddress:" << controller->GetAddress()
                               << " residenceExtension:" << controller->GetExtension()
                               << " residenceGroup:" << controller->GetGroup());
    added.push_back(std::move(controller));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // All entries are checked before any is added, so one bad entry leaves the list unchanged.
    // Example: two entries named "a", with no "a" listed yet: the first passes, the second fails
    // as given twice, and neither is added.
    std::set<std::string> names;
    for (const auto& controller : added) {
      const char* problem = ControllerProblem(*controller);
      if (!problem && controllers_->FindByName(controller->GetName())) problem = "the name is in use";
      if (!problem && !names.insert(controller->GetName()).second) problem = "the name is given twice";
      if (problem) {
        LOG4CPLUS_WARN(Log(), "CommserverManager::AddResidenceControllerRequest: Refusing controller \""
                                  << controller->GetName() << "\": " << problem << "; nothing added");
        return kFail;
      }
    }
    for (const auto& controller : added) controllers_->Add(controller);
  }
  // The rescan lets the profile pick up gateways for the added controllers.
  apply_({"", {kReloadAcl, kRescan}});
  LOG4CPLUS_TRACE(Log(), "CommserverManager::AddResidenceControllerRequest success");
  return kSuccess;
}

std::string CommserverManager::EditResidenceControllerRequest(const qv::ICmdMessage& message) {
  const std::string original = message.GetParamString("original");
  ResidenceController edited(message.GetParamString("name"), message.GetParamString("address"),
                             ResidenceController::ExtensionFromText(message.GetParamString("extension")),
                             message.GetParamString("group"));
  LOG4CPLUS_TRACE(Log(), "CommserverManager::EditResidenceControllerRequest original:"
                             << original << " residenceName:" << edited.GetName() << " residenceAddress:"
                             << edited.GetAddress() << " residenceExtension:" << edited.GetExtension()
                             << " residenceGroup:" << edited.GetGroup());
  // Checked before the lock; the lookups below only decide when the edited values are valid.
  const char* problem = ControllerProblem(edited);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ResidenceController::Ptr found = controllers_->FindByName(original);
    if (!problem && !found) problem = "there is no controller of the original name";
    if (!problem) {
      ResidenceController::Ptr other = controllers_->FindByName(edited.GetName());
      // Keeping the same name is allowed, because the match is then the controller being edited.
      if (other && other != found) problem = "the name is in use";
    }
    if (problem) {
      LOG4CPLUS_WARN(Log(), "CommserverManager::EditResidenceControllerRequest: Refusing to change \""
                                << original << "\": " << problem);
      return kFail;
    }
    *found = edited;
  }
  // The gateway of the original name is killed and the rescan picks up the edited one; this also
  // happens when the name is unchanged.
  apply_({"", {kReloadAcl, kKillGateway + original, kRescan}});
  LOG4CPLUS_TRACE(Log(), "CommserverManager::EditResidenceControllerRequest success");
  return kSuccess;
}

std::string CommserverManager::RemoveResidenceControllerRequest(const std::string& xml) {
  if (xml.empty()) {
    LOG4CPLUS_ERROR(Log(), "CommserverManager::RemoveResidenceControllerRequest: XML is empty");
    return kFail;
  }
  const auto entries = EntriesOf(xml);
  if (!entries) {
    LOG4CPLUS_ERROR(Log(), "CommserverManager::RemoveResidenceControllerRequest: XML is malformed");
    return kFail;
  }
  std::vector<std::string> names;
  // Every name is checked before anything is removed, so one bad name removes none.
  for (const auto& entry : *entries) {
    names.push_back(entry->GetChildData("name"));
    LOG4CPLUS_TRACE(Log(),
                    "CommserverManager::RemoveResidenceControllerRequest residenceName:" << names.back());
    // The name goes into a FreeSWITCH command.
    if (!IsCommserverName(names.back())) {
      LOG4CPLUS_WARN(Log(), "CommserverManager::RemoveResidenceControllerRequest: Refusing name \""
                                << names.back() << "\"; nothing removed");
      return kFail;
    }
  }
  Effects effects;
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& name : names) {
      // RemoveByName comes first so it runs for every name, even once removed is true.
      removed = controllers_->RemoveByName(name) || removed;
      // killgw is queued for every name, whether or not it was listed.
      effects.commands.push_back(kKillGateway + name);
    }
  }
  if (removed) effects.commands.insert(effects.commands.end(), {kReloadAcl, kRescan});
  apply_(effects);
  // When no name matched, the killgw commands are still sent but the request fails. Example:
  // removing "a" and "b" with only "a" listed queues killgw for both, then reloadacl and rescan,
  // and succeeds.
  if (!removed) return kFail;
  LOG4CPLUS_TRACE(Log(), "CommserverManager::RemoveResidenceControllerRequest success");
  return kSuccess;
}

qv::XmlNode::Ptr CommserverManager::GetEventsRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_->ToXml();
}

std::string CommserverManager::AddEventRequest(const std::string& name) {
  LOG4CPLUS_TRACE(Log(), "CommserverManager::AddEventRequest called.");
  // Events need no FreeSWITCH command, so adding, renaming and removing them only change the list.
  if (name.empty() || HasCrOrLf(name)) {
    LOG4CPLUS_WARN(Log(), "CommserverManager::AddEventRequest: name is empty or holds a line break");
    return kFail;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A name already listed keeps its event; the id is spent all the same.
  events_->Add(std::make_shared<CommServerEvent>(events_->NextId(), name));
  LOG4CPLUS_TRACE(Log(), "CommserverManager::AddEventRequest added event " << name);
  return kSuccess;
}

std::string CommserverManager::EditEventRequest(const qv::ICmdMessage& message) {
  const std::string original = message.GetParamString("original");
  const std::string name = message.GetParamString("name");
  LOG4CPLUS_TRACE(Log(), "CommserverManager::EditEventRequest original:" << original << " name:" << name);
  // The same rules as a controller edit: a valid new name, an existing original, and no other
  // event of the new name.
  const char* problem = name.empty() || HasCrOrLf(name) ? "the name is empty or holds a line break" : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  CommServerEvent::Ptr found = events_->FindByName(original);
  if (!problem && !found) problem = "there is no event of the original name";
  if (!problem) {
    CommServerEvent::Ptr other = events_->FindByName(name);
    if (other && other != found) problem = "the name is in use";
  }
  if (problem) {
    LOG4CPLUS_WARN(
        Log(), "CommserverManager::EditEventRequest: Refusing to rename \"" << original << "\": " << problem);
    return kFail;
  }
  found->SetName(name);
  LOG4CPLUS_TRACE(Log(), "CommserverManager::EditEventRequest success");
  return kSuccess;
}

std::string CommserverManager::RemoveEventRequest(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing a name that is not listed still reports success.
  events_->RemoveByName(name);
  LOG4CPLUS_TRACE(Log(), "CommserverManager::RemoveEventRequest success");
  return kSuccess;
}

std::string CommserverManager::SendEventRequest(const qv::ICmdMessage::Ptr& message,
                                                const std::string& ownAddress) {
  LOG4CPLUS_TRACE(Log(), "CommserverManager::SendEventRequest");
  const std::string server = GetAddress();
  // Without a server address nothing can be sent, in any mode.
  if (!message || server.empty()) {
    LOG4CPLUS_WARN(Log(), "CommserverManager::SendEventRequest: No comm server address to send to");
    return kFail;
  }
  if (const std::string stun = GetStunAddress(); !stun.empty()) {
    LOG4CPLUS_TRACE(Log(), "commServerStunAddress_ has been set");
    // When a STUN address is known it goes in as the "from" parameter; otherwise the message has
    // none.
    message->AddParam("from", "STRING", stun);
  }
  // Serialized after "from" is added, so the line-break check covers it too.
  const std::string body = message->ToXml();
  // A line break in a parameter would reach the SIP INFO as a line of its own.
  if (HasCrOrLf(body)) {
    LOG4CPLUS_WARN(Log(), "CommserverManager::SendEventRequest: Refusing an event with a line break");
    return kFail;
  }
  LOG4CPLUS_TRACE(Log(), "messageBody: " << body);
  // Fails when there is no link or the link refuses to queue the INFO; success means queued, not
  // delivered.
  if (!link_ || !link_->queue_info_event(server, ownAddress, body)) return kFail;
  return kSuccess;
}

CommserverView CommserverManager::View() const {
  CommserverView view;
  // The mode, the address and the controllers are each read on their own, so the view can mix
  // values from before and after a concurrent change.
  view.mode = GetMode();
  view.address = GetAddress();
  view.controllers = CopyControllers();
  return view;
}

}  // namespace qv_videointercom
