// Construction, start-up, timers, the identity agent and shut-down.

#include <functional>
#include <utility>

#include "agent/Addresses.h"
#include "agent/CommserverCommands.h"
#include "agent/IntercomAgent.h"
#include "agent/SnapshotCommands.h"
#include "agent/TrunkCommands.h"
#include "commserver/CommserverEvents.h"
#include "commserver/CommserverManager.h"
#include "commserver/Sysman.h"
#include "eventlink/AgentMetrics.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/esl_encapsulator.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"
#include "kestrin/WorkQueue.h"

namespace qv_videointercom {
namespace {

// System events the agent follows: item removed, name changed, moved,
// project loaded, IP address changed.
constexpr qv::KESTRIN_EVENT kSystemEvents[] = {qv::KE_ITEM_REMOVED, qv::KE_ITEM_NAME_CHANGED,
                                               qv::KE_ITEM_MOVED, qv::KE_PROJECT_LOADED,
                                               qv::KE_IP_ADDRESS_CHANGED};

}  // namespace

// own_esl_ must be set before make_patron_ takes its raw pointer, and construct_ runs last because
// everything it builds needs the patron.
IntercomAgent::IntercomAgent(qv::IInstanceManager& instances) : QVBaseAgentDriver(instances, 0) {
  own_esl_ = std::make_unique<esl_encapsulator>();
  event_socket_patron_ = make_patron_(own_esl_.get());
  construct_();
}

// The caller keeps ownership of handle, which must outlive the patron.
IntercomAgent::IntercomAgent(qv::IInstanceManager& instances, esl_encapsulator& handle)
    : QVBaseAgentDriver(instances, 0) {
  event_socket_patron_ = make_patron_(&handle);
  construct_();
}

IntercomAgent::~IntercomAgent() {
  // No event may arrive, or wait on the work queue, once the agent is gone.
  event_socket_patron_->stop();
}

// The first callback hands each event to events_, which construct_ creates only after the patron
// exists; the second posts drain work onto the agent's queue.
std::shared_ptr<event_socket_patron> IntercomAgent::make_patron_(esl_encapsulator* handle) {
  // The device id is read at each post: the host assigns it after construction.
  return std::make_shared<event_socket_patron>(
      [this](const esl::Event& event) { events_->dispatch(event); },
      [this](std::function<void()> drain) {
        qv::GetKestrin().GetQueue(GetDeviceId()).Post(std::move(drain));
      },
      handle);
}

void IntercomAgent::construct_() {
  // metrics_ comes before events_, whose callback keeps a raw pointer to it, and the patron is
  // already set for events_ and the commserver manager, which both take it.
  metrics_ = std::make_unique<AgentMetrics>();
  events_ = std::make_unique<EventDispatcher>(
      event_socket_patron_, [metrics = metrics_.get()](const std::string& name, const std::string& params) {
        metrics->RecordFSEventMetric(name, params);
      });
  commserver_manager_ = std::make_shared<CommserverManager>(event_socket_patron_);
  construct_directory_();
  CommserverCommands::Hooks hooks;
  // Each hook reads agent state when it is called, so the commserver commands see values set
  // later, such as master_controller_ip_ from late initialisation.
  hooks.controller_name = [this] { return proxy_ctlr_name_; };
  hooks.own_address = [this] { return master_controller_ip_; };
  hooks.notify_devices = [this](const std::string& name) { notify_devices_(name, -1, -1); };
  hooks.record_mode_metric = [this] {
    metrics_->RecordCSModeMetric(GetCSModeString(commserver_manager_->GetMode()));
  };
  hooks.send_to_ui = [this](const qv::XmlNode::Ptr& node) { SendDataToUI(node); };
  // The commserver commands switch legacy_comsrv_enabled_ through this hook.
  hooks.keep_use_server = [this](bool useServer) { legacy_comsrv_enabled_ = useServer; };
  hooks.message_from_xml = [this](const std::string& xml) { return CreateCommandMessageFromXml(xml); };
  commserver_commands_ = std::make_unique<CommserverCommands>(*commserver_manager_, std::move(hooks));
  trunk_ = std::make_unique<TrunkCommands>(*this);
  snapshots_ = std::make_unique<SnapshotCommands>(*this, sip_devices_, snapshot_uploader_enabled_);
  // CommserverEvents needs the manager and the patron built above; it registers on events_ at the
  // end of construction.
  commserver_events_ = std::make_unique<CommserverEvents>(*this, *commserver_manager_, *event_socket_patron_);
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::IntercomAgent");
  // FreeSWITCH stays down until the agent can configure it.
  kill_freeswitch_();
  // FreeSWITCH is killed and then disabled; late_initialize_intercom_ enables it again once the
  // HTTP server has started.
  enable_freeswitch_(false);
  // Handlers are registered here, while the patron is only started in late_initialize_intercom_.
  register_event_handlers_();
  commserver_events_->Register(*events_);
}

int IntercomAgent::QueryInterface(const std::string& id, void** out) {
  // The intercom interface is answered here and a null out still reports 0; any other id goes to
  // the base driver.
  if (id == kIntercomAgentInterfaceId) {
    if (out) *out = &intercom_interface();
    return 0;
  }
  return QVBaseAgentDriver::QueryInterface(id, out);
}

int IntercomAgent::Initialize(qv::ID::Device device, qv::XmlNode::Ptr& config, qv::XmlNode::Ptr state) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::Initialize");
  QVBaseAgentDriver::Initialize(device, config, state);
  // The interface is published through the instance manager; OnDestroy withdraws it.
  GetInstanceManager().Publish(kIntercomAgentInterfaceId, &intercom_interface());
  for (qv::KESTRIN_EVENT event : kSystemEvents) RegisterListener(*this, event, 0);

  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::Initialize - Register for IdAgent Event Users Updated...");
  // The identity agent's device id is looked up here and cached by idagent_get_devid_ once found.
  GetEventManager().Subscribe(idagent_get_devid_(), qv::kIdentityUsersUpdatedEvent, this);

  // Saved state is restored first; proxy_type_ is then forced to 1 whatever was restored.
  restore_state_(state);
  if (proxy_type_ != 1) proxy_type_ = 1;
  controller_common_name_ = qv::CommonName::GetCommonName();
  // The trunk is created here but started only in late_initialize_intercom_.
  trunk_->Create();
  return 0;
}

void IntercomAgent::LateInitialize() {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::LateInitialize");
  QVBaseAgentDriver::LateInitialize();
  late_initialize_intercom_();
}

bool IntercomAgent::late_initialize_intercom_() {
  // The directory part runs once; everything after this block repeats on every successful call.
  if (!intercom_initialised_) {
    LOG4CPLUS_INFO(
        Log(),
        "IntercomAgent::late_initialize_intercom_ - Attempting final portion of intercom initialization.");
    std::string address = qv::NetworkInterfaces::ipv4();
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Current Network IPV4 IP Address("
                               << address << ").");
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Current Master Controller IP Address("
                               << master_controller_ip_ << ").");
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Current Proxy Server IP Address("
                               << proxy_server_ip_ << ").");
    // Without a usable address the method stops early and a repeating timer retries; the 0 check
    // keeps a single timer, and OnTimerExpired kills it before calling here again.
    if (IsPlaceholderAddress(address)) {
      if (ip_addr_retry_timer_ == 0)
        ip_addr_retry_timer_ = AddTimer(kAddressRetrySeconds, qv::kSeconds, true);
      LOG4CPLUS_WARN(Log(),
                     "IntercomAgent::late_initialize_intercom_ - No IP address for use as the domain - "
                     "retrying in 30 secs...");
      return false;
    }
    master_controller_ip_ = address;
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Master Controller IP Address("
                               << address << ") determined.");
    // Runs after master_controller_ip_ is set and before proxy_ctlr_name_ is handed to the
    // commserver manager.
    verify_proxy_ctlr_data_();
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Proxy Server IP Address("
                               << proxy_server_ip_ << ") determined.");
    commserver_manager_->LateInitialize(saved_commserver_state_, proxy_ctlr_name_);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Comm Server Mode("
                               << CommserverModeText(commserver_manager_->GetMode()) << ") determined.");
    metrics_->RecordCSModeMetric(GetCSModeString(commserver_manager_->GetMode()));
    // Applied from here on: what the saved sections held stops being reserved.
    SavedDirectory saved = std::exchange(saved_directory_, SavedDirectory());
    // Internal devices come first, then external devices and groups from the saved sections taken
    // above; groups come last, and group operations elsewhere take the device table.
    late_initialize_sip_devices_();
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Internal Sip Devices("
                               << sip_devices_.Size() << ") determined.");
    late_initialize_external_sip_devices_(saved);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - External Sip Devices("
                               << external_devices_.Size() << ") determined.");
    late_initialize_groups_(saved);
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::late_initialize_intercom_ - Intercom Call Groups("
                               << groups_.Size() << ") determined.");
    LOG4CPLUS_INFO(Log(),
                   "IntercomAgent::late_initialize_intercom_ - Initializing intercom was completed "
                   "successfully, enabling user agents.");
    intercom_initialised_ = true;
  }
  LOG4CPLUS_TRACE(
      Log(), "IntercomAgent::late_initialize_intercom_ - Enabling freeswitch and initializing web services");
  // Every successful call, whether the first or a retry, announces the groups, starts the HTTP
  // server, enables FreeSWITCH and then starts the event socket and the trunk.
  notify_devices_("GroupChanged", -1, -1);
  start_http_server_();
  enable_freeswitch_(true);
  event_socket_patron_->start();
  trunk_->Start();
  return true;
}

void IntercomAgent::OnTimerExpired(qv::ID::Timer id, std::time_t) {
  // A stored 0 means no timer, so an id of 0 is never taken as one of the agent's timers.
  if (id != 0 && id == ip_addr_retry_timer_) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnTimerExpired: ip_addr_retry_timer_");
    // The timer is killed before the retry, which arms a new one if the address is still missing.
    KillTimer(ip_addr_retry_timer_, true);
    late_initialize_intercom_();
    return;
  }
  if (id != 0 && id == device_name_retry_timer_) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnTimerExpired: device_name_retry_timer_");
    KillTimer(device_name_retry_timer_, true);
    verify_proxy_ctlr_data_();
    // Replaying the state saved at start-up over a running manager would undo
    // every change made since.
    if (!commserver_manager_->IsInitialized()) {
      commserver_manager_->LateInitialize(saved_commserver_state_, proxy_ctlr_name_);
    }
    metrics_->RecordCSModeMetric(GetCSModeString(commserver_manager_->GetMode()));
    return;
  }
  // Remaining timers go to the commserver events first; any it does not claim go to the trunk.
  if (commserver_events_->OnTimerExpired(id)) return;
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnTimerExpired: timer " << id << " is not the agent's");
  trunk_->OnTimer(id);
}

void IntercomAgent::OnEventFired(qv::ID::Device, qv::ID::Event event) {
  // Only the identity agent's users-updated event is handled; the device argument is ignored.
  if (event != qv::kIdentityUsersUpdatedEvent) return;
  validate_external_users_();
}

qv::ID::Device IntercomAgent::idagent_get_devid_() {
  // The id is cached after the first successful lookup; a result of 0 is not cached, so later
  // calls search again.
  if (idagent_devid_ != 0) return idagent_devid_;
  std::vector<qv::ID::Device> devices = qv::GetKestrin().GetDevicesByDriverFile(qv::kIdentityAgentDriverFile);
  if (devices.empty()) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::idagent_get_devid_ - Identity Agent: DeviceId Not Found!");
    return 0;
  }
  // When several devices use that driver file, the first one is taken.
  idagent_devid_ = devices.front();
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::idagent_get_devid_ - Identity Agent: DeviceId = " << idagent_devid_);
  return idagent_devid_;
}

qv::IIdentityAgent* IntercomAgent::idagent_() {
  void* instance = nullptr;
  // A negative result from Find means no identity agent interface is published, and null is
  // returned.
  if (GetInstanceManager().Find(qv::kIdentityAgentInterfaceId, &instance) < 0) return nullptr;
  return static_cast<qv::IIdentityAgent*>(instance);
}

void IntercomAgent::idagent_send_user_refresh_() {
  if (qv::IIdentityAgent* identity = idagent_()) {
    identity->RefreshUserList();
    return;
  }
  LOG4CPLUS_WARN(Log(),
                 "IntercomAgent::idagent_send_user_refresh_ - Refresh User List Failed - Reason: No Identity "
                 "Agent found");
}

void IntercomAgent::RegisterVariables() {
  QVBaseAgentDriver::RegisterVariables();
  // Registers the gateway-registered variable with the initial value False.
  VmAdd(kGatewayRegisteredVariable, "GATEWAY_REGISTERED", 4, "False", true, false, "");
}

void IntercomAgent::OnDestroy() {
  // Shut-down order: timers and commserver events first, the stun server disabled only in server
  // mode, then the event socket, HTTP server, snapshots and trunk, before listeners and the
  // interface are withdrawn and the tables cleared.
  KillTimer(ip_addr_retry_timer_, true);
  KillTimer(device_name_retry_timer_, true);
  commserver_events_->Stop();
  if (commserver_manager_->GetMode() == Server)
    commserver_manager_->SendSysmanCommand("disable stunserver", "");
  event_socket_patron_->stop();
  stop_http_server_();
  snapshots_->Stop();
  trunk_->Destroy();

  for (qv::KESTRIN_EVENT event : kSystemEvents) UnregisterListener(*this, event, 0);
  LOG4CPLUS_DEBUG(Log(), "IntercomAgent::OnDestroy - UnRegister for IdAgent Event Users Updated...");
  GetEventManager().Unsubscribe(idagent_get_devid_(), qv::kIdentityUsersUpdatedEvent, this);
  GetInstanceManager().Withdraw(kIntercomAgentInterfaceId);
  enable_freeswitch_(false);
  // Groups are cleared before the device tables.
  groups_.Clear();
  sip_devices_.Clear();
  external_devices_.Clear();
  QVBaseAgentDriver::OnDestroy();
}

void IntercomAgent::sysman_command_(const std::string& command, const std::string& host) {
  RunSysman(command, host);
}

std::string IntercomAgent::trunk_realm() const {
  return trunk_->Realm();
}

std::string IntercomAgent::trunk_sip_host() const {
  return trunk_->SipHost();
}

void IntercomAgent::enable_freeswitch_(bool enable) {
  // For example true builds the sysman command "enable freeswitch".
  sysman_command_(std::string(enable ? "enable" : "disable") + " freeswitch", "");
}

void IntercomAgent::kill_freeswitch_() {
  sysman_command_("kill freeswitch", "");
}

}  // namespace qv_videointercom
