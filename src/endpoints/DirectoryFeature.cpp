/*
 * Ties the intercom directory into the agent's lifecycle, host events and command table. The
 * constructor builds the directory with hooks that call back into this object, then the handlers
 * that serve commands, then the board's callbacks and the switch event handlers. Restore keeps the
 * saved device, external device and group sections and reserves their ids and names. Prepare later
 * takes those sections and loads drivers, external devices and then groups. Initialize publishes
 * the drivers' interface and subscribes to identity agent updates, and Stop undoes both.
 * Registration times come from the answer to a status query and from each sofia::register event,
 * and Status reports them.
 */
#include "endpoints/DirectoryFeature.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "directory/DirectoryReports.h"
#include "directory/SipIdentity.h"
#include "esl/Event.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/SofiaStatus.h"
#include "eventlink/event_socket_patron.h"
#include "feature/MessageParams.h"
#include "feature/StateReader.h"
#include "feature/StatusText.h"
#include "kestrin/Log.h"

// Log lines keep the agent's fixed texts, prefix included ("IntercomAgent::"
// and the operation), which operators' tools match.

namespace qv_videointercom {
namespace {

// The host event id fired by notify_device_changed_.
constexpr qv::ID::Event kIntercomDeviceChangedEvent = 10;
// The query is sent on each link attach. Its answer is matched by the name below, which must equal
// the one register_event_handlers_ listens for.
constexpr const char* kRegistrationsQuery = "sofia xmlstatus profile internal reg";
constexpr const char* kRegistrationsAnswer = "registrations";

}  // namespace

DirectoryFeature::DirectoryFeature(AgentContext& context) : context_(context) {
  HomeDirectory& home = context.home;
  DirectoryHooks hooks;
  // Each hook captures this. The directory that holds the hooks is owned by this object, so they
  // cannot be called after it is gone.
  hooks.devices_changed = [this] { notify_device_changed_(); };
  hooks.notify_drivers = [this](const std::string& name, int first, int second) {
    notify_devices_(name, first, second);
  };
  hooks.exdevices_changed = [this] {
    context_.host.SendDataToUI(qv::CreateXmlNode("ExternalDeviceChanged"));
    // External device changes only tell the UI and flush the cache; they fire no host event and
    // notify no drivers.
    context_.link.queue_command("xml_flush_cache");
  };
  hooks.mobile_user_added = [this] { refresh_identity_users_(); };
  // The realm is read from the board on each call, so the directory sees the trunk's current
  // value.
  hooks.realm = [this] { return context_.board.trunk_realm(); };
  // Builds a SipDevice bound to the home's external device list for the given id.
  hooks.make_mirror = [&home](qv::ID::Device id) { return std::make_shared<SipDevice>(home.exdevices, id); };
  directory_ = std::make_unique<IntercomDirectory>(home.devices, home.exdevices, home.groups, saved_,
                                                   home.domain, std::move(hooks));
  // Built after directory_ because it takes *directory_. The timeout is passed by reference, so
  // the interface reads this object's field.
  handlers_ = std::make_unique<DirectoryHandlers>(context, *directory_, popup_timeout_);

  FeatureBoard& board = context.board;
  // The board gets the same two notifications as the directory hooks, and its device removal goes
  // through the directory.
  board.devices_changed = [this] { notify_device_changed_(); };
  board.notify_drivers = [this](const std::string& name, int first, int second) {
    notify_devices_(name, first, second);
  };
  board.remove_device = [this](qv::ID::Device id) { return directory_->RemoveSipDevice(id); };
  register_event_handlers_();
}

DirectoryFeature::~DirectoryFeature() = default;

void DirectoryFeature::Initialize() {
  // At every attach: who registered before the link (after the trunk, which
  // listens from its making, has asked for its gateway).
  context_.events.on_link_state([this](bool running, bool) {
    // Only the first flag is used: every switch to running asks again, so registrations are
    // re-read after a reconnect.
    if (running) context_.events.ask(kRegistrationsQuery, kRegistrationsAnswer);
  });
  // Interface() points into handlers_, which the constructor has already built.
  context_.host.GetInstanceManager().Publish(kIntercomAgentInterfaceId, &Interface());
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::Initialize - Register for IdAgent Event Users Updated...");
  // Uses identity_device_(), which can yield 0 when no identity agent device exists.
  context_.host.GetEventManager().Subscribe(identity_device_(), qv::kIdentityUsersUpdatedEvent,
                                            &context_.host);
}

void DirectoryFeature::RegisterCommands() {
  // The handler pointers point into handlers_, which lives as long as this feature.
  AgentContext& c = context_;
  ReportCommands* reports = &handlers_->reports;
  GroupCommands* groups = &handlers_->groups;
  DeviceCommands* devices = &handlers_->devices;
  AgentInterface* api = &handlers_->api;
  c.Request("GET_TIMEOUT", api, &AgentInterface::OnReqGetTimeout);
  // SET_TIMEOUT and SET_DEVICES are served here because they change this object's own timeout and
  // the order of its device list.
  c.Command("SET_TIMEOUT", this, &DirectoryFeature::OnCmdSetTimeout);
  c.Request("GET_DEVICES", reports, &ReportCommands::OnReqGetDevices);
  c.Command("SET_DEVICES", this, &DirectoryFeature::OnCmdSetDevices);
  c.Request("GET_EXDEVICES", reports, &ReportCommands::OnReqGetExDevices);
  c.Request("GET_GROUPS", reports, &ReportCommands::OnReqGetGroups);
  c.Command("GET_GROUP_DEVICES", reports, &ReportCommands::OnReqGetGroupDevices);
  c.Command("SET_GROUP_DEVICES", groups, &GroupCommands::OnCmdSetGroupDevices);
  c.Command("GET_GROUP_RING_TYPE", groups, &GroupCommands::OnCmdGetGroupRingType);
  c.Command("SET_GROUP_RING_TYPE", groups, &GroupCommands::OnCmdSetGroupRingType);
  c.Request("GET_STATE_LIST", reports, &ReportCommands::OnReqGetStateList);
  c.Request("GET_DEVICE_LIST", reports, &ReportCommands::OnReqGetDeviceList);
  c.Request("GET_EXDEVICE_LIST", reports, &ReportCommands::OnReqGetExDeviceList);
  c.Request("GET_ENDPOINT_LIST", reports, &ReportCommands::OnReqGetEndpointList);
  c.Request("CREATE_GROUP", groups, &GroupCommands::OnReqCreateGroup);
  c.Request("CREATE_CUSTOM_GROUP", groups, &GroupCommands::OnReqCreateCustomGroup);
  c.Request("RENAME_GROUP", groups, &GroupCommands::OnReqRenameGroup);
  c.Request("COPY_GROUP", groups, &GroupCommands::OnReqCopyGroup);
  c.Request("DELETE_GROUP", groups, &GroupCommands::OnReqDeleteGroup);
  c.Request("ADD_DEVICE_TO_GROUP", groups, &GroupCommands::OnReqAddDeviceToGroup);
  c.Request("DELETE_DEVICE_FROM_GROUP", groups, &GroupCommands::OnReqDeleteDeviceFromGroup);
  c.Request("SET_GROUP_STATE", groups, &GroupCommands::SetGroupState);
  c.Request("ADD_EXDEVICE", devices, &DeviceCommands::OnReqAddExDevice);
  c.Request("EDIT_EXDEVICE", devices, &DeviceCommands::OnReqEditExDevice);
  c.Request("REMOVE_EXDEVICE", devices, &DeviceCommands::OnReqRemoveExDevice);
  c.Request("ADD_MOBILE_USER", devices, &DeviceCommands::OnReqAddMobileUser);
  c.Request("SETUP_MOBILE_USER", devices, &DeviceCommands::OnReqSetupMobileUser);
  c.Command("SET_MOBILE_STATE", devices, &DeviceCommands::OnCmdSetMobileState);
  c.Command("CUSTOM_BUTTON_PRESSED", reports, &ReportCommands::OnCmdCustomButtonPressed);
  c.Command("CUSTOM_BUTTON_RELEASED", reports, &ReportCommands::OnCmdCustomButtonReleased);
  c.Request("getSipProxyIP", api, &AgentInterface::OnReqGetSipProxyIP);
  c.Request("addUser", devices, &DeviceCommands::OnReqAddUser);
  c.Request("getUser", reports, &ReportCommands::OnReqGetUser);
  c.Request("eraseUser", devices, &DeviceCommands::OnReqEraseUser);
  c.Request("getSipUserGroup", reports, &ReportCommands::OnReqGetSipUserGroup);
}

void DirectoryFeature::Restore(const qv::XmlNode& state, StateReader& read) {
  HomeDirectory& home = context_.home;
  int nextGroupId = 0;
  read.Int("nextGroupId", nextGroupId);
  // Group id 0 is the "All" pseudo-group: a missing counter keeps its default.
  if (nextGroupId > 0) home.groups.SetNextGroupId(nextGroupId);
  // As with the group counter, a missing entry leaves the default of 40.
  read.Int("popup_timeout", popup_timeout_);
  // Returns null for a section the reader reports as absent, so Keep receives null for it.
  auto section = [&](const char* name) { return read.Section(name) ? state.GetChild(name) : nullptr; };
  saved_.Keep(section("devices"), section("exdevices"), section("groups"));
  // Until late initialisation applies them, nothing made meanwhile may take
  // their ids or names.
  home.exdevices.ReserveIds(saved_.ExternalIds());
  // Reserves the saved group names, up to the highest saved group id.
  home.groups.Reserve(saved_.GroupNames(), saved_.HighestGroupId());
}

void DirectoryFeature::Save(qv::XmlNode& state) const {
  state.AddChild("nextGroupId", context_.home.groups.NextGroupId());
  state.AddChild("popup_timeout", popup_timeout_);
  // Takes one snapshot of the live directory, which the three sections below are built from.
  const DirectoryReports reports = directory_->Reports();
  // While the agent waits for its address, the saved sections are the truth.
  state.AddChild(saved_.DevicesToSave(reports.get_device_users()));
  state.AddChild(saved_.ExDevicesToSave(reports.get_exdevices()));
  state.AddChild(saved_.GroupsToSave(reports.get_group_list(false)));
}

bool DirectoryFeature::Prepare() {
  HomeDirectory& home = context_.home;
  // Applied from here on: what the saved sections held stops being reserved.
  SavedDirectory saved = std::exchange(saved_, SavedDirectory());
  std::vector<qv::IIntercomProxy*> drivers;
  // Each driver the host lists under the proxy interface id is taken as an IIntercomProxy.
  for (void* instance : context_.host.GetDriverManager().GetDrivers(qv::kIntercomProxyInterfaceId))
    drivers.push_back(static_cast<qv::IIntercomProxy*>(instance));
  directory_->AdoptDrivers(drivers);
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Internal Sip Devices("
                             << home.devices.Size() << ") determined.");
  qv::XmlNode::Ptr exdevices = saved.TakeExDevices();
  // The external devices load with the saved internal device section and the identity agent, which
  // may be null.
  directory_->LoadExternalDevices(exdevices, saved.TakeDevices(), identity_());
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - External Sip Devices("
                             << home.exdevices.Size() << ") determined.");
  // Groups load last, after both device lists have been filled.
  directory_->LoadGroups(saved.TakeGroups());
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Intercom Call Groups("
                             << home.groups.Size() << ") determined.");
  // Always reports success.
  return true;
}

void DirectoryFeature::Start() {
  // Once started, every driver is told the groups changed.
  notify_devices_("GroupChanged", -1, -1);
}

void DirectoryFeature::Stop() {
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnDestroy - UnRegister for IdAgent Event Users Updated...");
  // Reverses Initialize: the subscription is dropped and the interface withdrawn.
  context_.host.GetEventManager().Unsubscribe(identity_device_(), qv::kIdentityUsersUpdatedEvent,
                                              &context_.host);
  context_.host.GetInstanceManager().Withdraw(kIntercomAgentInterfaceId);
}

void DirectoryFeature::Release() {
  HomeDirectory& home = context_.home;
  // Empties all three lists.
  home.groups.Clear();
  home.devices.Clear();
  home.exdevices.Clear();
}

bool DirectoryFeature::QueryInterface(const std::string& id, void** out) {
  if (id != kIntercomAgentInterfaceId) return false;
  // A null out only asks whether the interface is supported.
  if (out) *out = &Interface();
  return true;
}

void DirectoryFeature::OnDeviceEvent(qv::ID::Device, qv::ID::Event event) {
  // Only the identity users-updated event acts. identity_() may pass null to the directory.
  if (event == qv::kIdentityUsersUpdatedEvent) directory_->ValidateUsers(identity_());
}

void DirectoryFeature::OnSystemEvent(qv::KESTRIN_EVENT event, const qv::SystemEventData& data) {
  SipDeviceList& devices = context_.home.devices;
  switch (event) {
    case qv::KE_ITEM_REMOVED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Item Removed");
      auto* removed = dynamic_cast<const qv::ItemRemovedData*>(&data);
      // The UI is told only when both ids are nonzero and the directory actually removed the
      // device.
      if (removed && removed->first != 0 && removed->fourth != 0 &&
          directory_->RemoveSipDevice(removed->first))
        notify_device_changed_();
      break;
    }
    case qv::KE_ITEM_NAME_CHANGED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Item Name Changed");
      auto* renamed = dynamic_cast<const qv::ItemNameChangedData*>(&data);
      if (!renamed || renamed->first == 0 || renamed->fourth == 0) break;
      // When both ids are equal, the UI alone is told. Otherwise drivers get DeviceChanged for the
      // first id and the UI is told only if that id is an internal device. For example, ids 5 and
      // 5 give only the UI notice; ids 5 and 9 notify drivers about 5, then the UI if device 5 is
      // listed.
      bool changed = renamed->fourth == renamed->first;
      if (!changed) {
        notify_devices_("DeviceChanged", static_cast<int>(renamed->first), -1);
        changed = devices.FindById(renamed->first) != nullptr;
      }
      if (changed) notify_device_changed_();
      break;
    }
    case qv::KE_ITEM_MOVED: {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Item Moved");
      auto* moved = dynamic_cast<const qv::ItemMovedData*>(&data);
      if (!moved || moved->first == 0 || moved->fourth == 0) break;
      // Drivers are always told once both ids check out; the UI notice depends on the lookup
      // below.
      notify_devices_("DeviceChanged", static_cast<int>(moved->first), -1);
      if (devices.FindById(moved->first + 1)) notify_device_changed_();
      break;
    }
    case qv::KE_PROJECT_LOADED:
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnSystemEvent - Processing Kestrin Event Project Loaded");
      break;
    default:
      break;
  }
}

void DirectoryFeature::Status(qv::XmlNode& status) const {
  const HomeDirectory& home = context_.home;
  auto endpoints = status.AddChild("endpoints");
  for (const SharedSipDevice& device : home.devices.Devices()) {
    auto endpoint = endpoints->AddChild("endpoint");
    endpoint->SetAttribute("aor", device->Key());
    endpoint->SetAttribute("name", device->Name());
    // Mobile takes precedence over door station; anything else is reported as a panel.
    const char* kind = device->IsMobileUser() ? "mobile" : device->IsDoorStation() ? "door_station" : "panel";
    endpoint->SetAttribute("kind", kind);
    const auto registered = home.registrations.LastRegistered(device->Key());
    endpoint->SetAttribute("registered", Flag(registered.has_value()));
    // last_registered is written only for an address of record seen at least once.
    if (registered) endpoint->SetAttribute("last_registered", UtcText(*registered));
  }
  auto groups = status.AddChild("groups");
  for (const IntercomGroup::Ptr& group : home.groups.Groups()) {
    auto entry = groups->AddChild("group");
    entry->SetAttribute("name", group->Name());
    entry->SetAttribute("members", std::to_string(group->Members().size()));
  }
}

void DirectoryFeature::register_event_handlers_() {
  EventDispatcher& events = context_.events;
  // Every address of record in one answer gets the same timestamp. The UI is told only if the
  // answer listed at least one.
  events.on_answer(kRegistrationsAnswer, [this](const std::string& answer) {
    const std::time_t now = context_.Clock().WallNow();
    const std::vector<std::string> aors = RegisteredAors(answer);
    for (const std::string& aor : aors) context_.home.registrations.Note(aor, now);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::registrations - FreeSWITCH holds "
                               << aors.size() << " registration(s) of the internal profile");
    if (!aors.empty()) notify_device_changed_();
  });
  events.on_custom("sofia::register", [this](const esl::Event& event, const std::string&) {
    const auto user = event.GetHeader("from-user");
    const auto host = event.GetHeader("from-host");
    // The address of record is from-user, "@" and from-host. When either header is missing nothing
    // is noted, yet the UI notice still goes out.
    if (user && host)
      context_.home.registrations.Note(std::string(*user).append("@").append(*host),
                                       context_.Clock().WallNow());
    notify_device_changed_();
  });
}

void DirectoryFeature::notify_device_changed_() {
  // Three steps: a UI notice, a host event, then a cache flush.
  context_.host.SendDataToUI(qv::CreateXmlNode("IntercomDeviceChanged"));
  context_.host.FireEvent(kIntercomDeviceChangedEvent, "IntercomDeviceChanged");
  // FreeSWITCH asks for its user documents again.
  context_.link.queue_command("xml_flush_cache");
}

void DirectoryFeature::notify_devices_(const std::string& name, int first, int second) {
  // Each driver on the internal device list gets the same name and two values.
  for (qv::IIntercomProxy* driver : context_.home.devices.Drivers()) driver->Notify(name, first, second);
}

qv::ID::Device DirectoryFeature::identity_device_() {
  // The first id found is cached. A failed lookup leaves 0 and is retried on the next call.
  if (identity_device_id_ != 0) return identity_device_id_;
  std::vector<qv::ID::Device> devices = qv::GetKestrin().GetDevicesByDriverFile(qv::kIdentityAgentDriverFile);
  if (devices.empty()) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::idagent_get_devid_ - Identity Agent: DeviceId Not Found!");
    return 0;
  }
  identity_device_id_ = devices.front();
  LOG4CPLUS_DEBUG(Log(),
                  "IntercomAgent::idagent_get_devid_ - Identity Agent: DeviceId = " << identity_device_id_);
  return identity_device_id_;
}

qv::IIdentityAgent* DirectoryFeature::identity_() {
  void* instance = nullptr;
  // A negative result from Find means no identity agent, and null is returned.
  if (context_.host.GetInstanceManager().Find(qv::kIdentityAgentInterfaceId, &instance) < 0) return nullptr;
  return static_cast<qv::IIdentityAgent*>(instance);
}

void DirectoryFeature::refresh_identity_users_() {
  if (qv::IIdentityAgent* identity = identity_()) {
    identity->RefreshUserList();
    return;
  }
  LOG4CPLUS_WARN(Log(),
                 "IntercomAgent::idagent_send_user_refresh_ - Refresh User List Failed - Reason: No Identity "
                 "Agent found");
}

void DirectoryFeature::OnCmdSetTimeout(const qv::ICmdMessage& message) {
  const std::string text = message.GetParamString("timeout");
  // An empty text is ignored without a warning.
  if (text.empty()) return;
  // "12abc" reads as 12; a text without a leading number, or a negative
  // one, is no timeout and changes nothing.
  const std::optional<std::int64_t> timeout = qv::ParseLeadingInt64(text);
  if (!timeout || *timeout < 0) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetTimeout - Ignoring timeout \"" << text << "\"");
    return;
  }
  // Values above INT_MAX are clamped: "9999999999" stores 2147483647, while "30" stores 30.
  popup_timeout_ = *timeout > INT_MAX ? INT_MAX : static_cast<int>(*timeout);
  // Drivers get the agent's own device id and the new timeout. Then each internal device that has
  // a driver, except the admin user, is given the timeout directly.
  notify_devices_("PopupTimeoutChanged", static_cast<int>(context_.host.GetDeviceId()), popup_timeout_);
  for (const auto& device : context_.home.devices.Devices()) {
    if (device->Driver() && device->SipUser() != kAdminUser)
      device->Driver()->SetPopupTimeout(popup_timeout_);
  }
}

void DirectoryFeature::OnCmdSetDevices(const qv::ICmdMessage& message) {
  const std::string xml = message.GetParamString("xml");
  // An empty parameter is ignored without a warning; only XML that fails to parse is logged.
  if (xml.empty()) return;
  auto document = qv::CreateXmlDocument(xml);
  qv::XmlNode::Ptr root = document ? document->GetRoot() : nullptr;
  if (!root) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetDevices - xml is not well-formed; order kept");
    return;
  }
  context_.home.devices.Reorder(root);
}

}  // namespace qv_videointercom
