#pragma once
// The intercom agent: the one object the host creates from this library. It
// owns the directory and the services, and answers the host, the intercom
// drivers and FreeSWITCH. Its logic lives in the classes it owns; the
// handlers here read parameters, call them and build replies.

#include <atomic>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/IIntercomAgent.h"
#include "directory/ExternalDeviceList.h"
#include "directory/GroupTable.h"
#include "directory/SavedDirectory.h"
#include "directory/SipDeviceList.h"
#include "eventlink/FreeswitchChannel.h"
#include "eventlink/FreeswitchChannelList.h"
#include "eventlink/GatewayStatus.h"
#include "eventlink/LogThrottle.h"
#include "eventlink/RetryDelay.h"
#include "fsconfig/DocumentSources.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/SystemEvents.h"
#include "kestrin/interfaces/IIdentityAgent.h"

namespace esl {
class Event;
}

namespace qv_videointercom {

class CommserverManager;
class DirectoryReports;
class esl_encapsulator;
class event_socket_patron;
class HttpServer;
class IConfigurationDocuments;

class IntercomAgent : public qv::QVBaseAgentDriver, public IIntercomAgent, public qv::ISystemEventCallback {
 public:
  explicit IntercomAgent(qv::IInstanceManager& instances);
  IntercomAgent(qv::IInstanceManager& instances, esl_encapsulator& handle);
  ~IntercomAgent() override;

  // --- host lifecycle ---------------------------------------------------------
  int QueryInterface(const std::string& id, void** out) override;
  void LateInitialize() override;
  void OnDestroy() override;
  qv::XmlNode::Ptr GetPersistState(qv::ItemFilterFlags flags) override;
  void OnEventFired(qv::ID::Device device, qv::ID::Event event) override;
  void OnTimerExpired(qv::ID::Timer id, std::time_t when) override;
  int Initialize(qv::ID::Device device, qv::XmlNode::Ptr& config, qv::XmlNode::Ptr state) override;
  void RegisterCommands() override;
  void RegisterVariables() override;

  // --- IIntercomAgent ---------------------------------------------------------
  void AddIntercomProxy(qv::IIntercomProxy* proxy) override;
  bool RemoveSipDevice(qv::ID::Device id) override;
  Reply OnReqGetCustomButtons(const Message& message) override;
  void OnCmdCustomButtonPressed(const Message& message) override;
  void OnCmdCustomButtonReleased(const Message& message) override;
  Reply OnReqGetGroups(const Message& message) override;
  Reply OnReqGetDevices(const Message& message) override;
  Reply OnReqGetDeviceList(const Message& message) override;
  Reply OnReqGetExDevices(const Message& message) override;
  Reply OnReqGetExDeviceList(const Message& message) override;
  Reply get_exdevices() override;
  Reply OnReqGetEndpointList(const Message& message) override;
  Reply OnReqAddExDevice(const Message& message) override;
  Reply OnReqEditExDevice(const Message& message) override;
  Reply OnReqRemoveExDevice(const Message& message) override;
  Reply OnReqAddMobileUser(const Message& message) override;
  Reply OnReqSetupMobileUser(const Message& message) override;
  Reply OnReqGetGroupDevices(const Message& message) override;
  Reply OnReqGetStateList(const Message& message) override;
  Reply OnReqGetTimeout(const Message& message) override;
  Reply OnReqCreateGroup(const Message& message) override;
  Reply OnReqCreateCustomGroup(const Message& message) override;
  Reply OnReqDeleteGroup(const Message& message) override;
  Reply OnReqRenameGroup(const Message& message) override;
  Reply SetGroupState(const Message& message) override;
  Reply SetGroupMembers(const Message& message) override;
  Reply OnReqGetCommserverMode(const Message& message) override;
  Reply OnReqGetCommserverControllers(const Message& message) override;
  Reply OnReqAddDeviceToGroup(const Message& message) override;
  Reply OnReqDeleteDeviceFromGroup(const Message& message) override;
  std::string GetDeviceKey(qv::ID::Device id) override;
  int GetDeviceIdByKey(const std::string& key) override;
  std::string GetExDeviceAor(qv::ID::Device id) override;
  int GetExDeviceIdByAor(const std::string& aor) override;
  bool IsValidDevice(qv::ID::Device id) const override;
  bool IsValidExDevice(qv::ID::Device id) const override;
  bool HasIndoorPanel() override;
  std::vector<qv::ID::Device> GetGroupDeviceIds(int groupId) override;
  qv::IIntercomProxy* GetDeviceProxy(qv::ID::Device id) override;
  std::string GetExDeviceSipUser(qv::ID::Device id) override;
  std::string GetExDeviceSipSecret(qv::ID::Device id) override;
  std::string GetExDeviceEmail(qv::ID::Device id) override;
  std::string GetExDeviceDisplayName(qv::ID::Device id) override;
  std::string GetExDeviceFullName(qv::ID::Device id) override;
  std::string GetExDeviceRoom(qv::ID::Device id) override;
  int GetExDeviceCurrentState(qv::ID::Device id) override;
  bool GetExDeviceIsDoorStation(qv::ID::Device id) override;
  bool GetExDeviceIsMobileUser(qv::ID::Device id) override;
  int GetExDeviceFlag(qv::ID::Device id) override;
  int GetExDeviceFurtherValue1(qv::ID::Device id) override;
  int GetExDeviceFurtherValue2(qv::ID::Device id) override;
  int GetExDeviceFurtherValue3(qv::ID::Device id) override;
  int GetPopupTimeout() override;
  std::string GetProxyServerAddress() override;
  Reply OnReqGetSipProxyIP(const Message& message) override;
  Reply OnReqGetDeviceState(const Message& message) override;
  Reply OnReqGetExDeviceInfo(const Message& message) override;
  Reply OnReqGetGroup(const Message& message) override;
  void Unused(const std::string& first, const std::string& second) override;
  Reply OnReqGetUser(const Message& message) override;
  bool GetExDeviceUseAltCamera(qv::ID::Device id) override;
  std::string GetExDeviceAltCameraName(qv::ID::Device id) override;
  qv::ID::Device GetExDeviceAltCameraDevId(qv::ID::Device id) override;
  qv::ID::Device GetExDeviceAltCameraProxyId(qv::ID::Device id) override;
  bool SendDtmf(const std::string& aor, const std::string& tone) const override;

  // --- host system events -----------------------------------------------------
  void OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData* data) override;

  // --- services and state the FreeSWITCH documents, the event link and tests
  // read; on the agent's work queue unless said otherwise ---------------------
  event_socket_patron& patron() { return *event_socket_patron_; }
  CommserverManager& commserver() const { return *commserver_manager_; }
  const SipDeviceList& sip_devices() const { return sip_devices_; }
  const ExternalDeviceList& external_devices() const { return external_devices_; }
  const GroupTable& groups() const { return groups_; }
  bool intercom_initialised() const { return intercom_initialised_; }
  // The SIP domain of every endpoint.
  std::string GetSipProxyIP() const { return proxy_server_ip_; }
  // Moves every endpoint to a new SIP domain and tells the drivers; only a
  // dotted IPv4 address other than the placeholders is taken.
  void SetSipProxyIP(const std::string& address);
  // The cloud trunk's realm for every endpoint and driver.
  void update_intercomproxy_realm_(const std::string& realm);
  const std::string& master_controller_ip() const { return master_controller_ip_; }
  bool use_strict_security() const { return use_strict_security_; }
  bool snapshot_uploader_enabled() const { return snapshot_uploader_enabled_; }
  // The host's "uuid" of the master controller, once known.
  const std::string& controller_id() const { return controller_id_; }
  // The realm and SIP host of the cloud trunk; empty until the trunk is located.
  std::string trunk_realm() const;
  std::string trunk_sip_host() const;
  qv::ID::Timer ip_addr_retry_timer() const { return ip_addr_retry_timer_; }

  // FreeSWITCH documents
  // What the keepers read; document_sources() on the work queue only,
  // acl_sources() (copies of guarded state) on any thread.
  DocumentSources document_sources() const;
  AclSources acl_sources() const;

 private:
  // lifecycle
  std::shared_ptr<event_socket_patron> make_patron_(esl_encapsulator* handle);
  void construct_();
  bool late_initialize_intercom_();
  void late_initialize_sip_devices_();
  // |saved|: the directory sections of the restored state, applied here.
  void late_initialize_external_sip_devices_(SavedDirectory& saved);
  void late_initialize_groups_(SavedDirectory& saved);
  qv::ID::Device idagent_get_devid_();
  qv::IIdentityAgent* idagent_();
  void idagent_send_user_refresh_();
  void restore_state_(qv::XmlNode::Ptr state);

  // announcements: the endpoint change (user interfaces, host event 10 and
  // FreeSWITCH's cache), and a named notification to every device driver
  void notify_device_changed_();
  void notify_devices_(const std::string& name, int first, int second);

  // network address and proxy changes
  void verify_proxy_ctlr_data_();
  bool on_ipaddr_changed_(const std::string& address);
  void change_proxy_ipaddress_(const std::string& address);
  void change_device_ips_(const std::string& oldAddress, const std::string& newAddress);
  void change_group_ips_(const std::string& oldAddress, const std::string& newAddress);
  void device_proxy_changed_(const std::string& address);
  std::string get_controller_ipaddr_(qv::ID::Device device);
  Reply OnReqGetProxyServer(const qv::ICmdMessage& message);
  void OnCmdSetProxyServer(const qv::ICmdMessage& message);
  Reply OnReqSetSipProxyIP(const qv::ICmdMessage& message);
  Reply OnReqApplySIPProxyChanges(const qv::ICmdMessage& message);

  // commands of the agent itself
  Reply OnReqGetStrict(const qv::ICmdMessage& message);
  void OnCmdSetStrict(const qv::ICmdMessage& message);

  // the system manager tool
  void sysman_command_(const std::string& command, const std::string& host);
  void enable_freeswitch_(bool enable);
  void kill_freeswitch_();

  // directory handlers
  bool AddSipDevice(const SharedSipDevice& device);
  bool AddExternalDevice(const SharedExSipDevice& device);
  // The reports over the directory as it is now.
  DirectoryReports reports_() const;
  bool add_group_(const std::string& name);
  void fire_ex_button_event(std::int64_t deviceId, std::int64_t button, bool pressed);
  void custom_button_(const qv::ICmdMessage& message, bool pressed);
  SharedExSipDevice find_or_add_mobile_user_(const qv::ICmdMessage& message);
  // Validates the mobile users against the identity agent; removes the
  // invalid ones with their mirrors and group copies.
  void validate_external_users_();
  // Creates, refreshes or drops the mobile mirror of an external device.
  // True when a SIP device other than |except| holds |key|, or a saved one
  // not applied yet holds its user.
  bool key_taken_(const std::string& key, qv::ID::Device except) const;
  // True (and logged) when |device| is mirrored here and its user is no
  // plain SIP user or would take another user's key.
  bool mirror_refused_(const ExternalSipDevice& device) const;
  void sync_mirror_(const ExternalSipDevice& device);
  void remove_external_device_(qv::ID::Device id);
  // "ExternalDeviceChanged" to the user interfaces, FreeSWITCH's cache
  // flushed, and a device notification when |notification| is given.
  void notify_exdevice_changed_(const char* notification = nullptr, qv::ID::Device id = 0);
  template <typename T, typename Read>
  T exdevice_value_(qv::ID::Device id, T none, Read read) const;
  Reply OnReqGetAclAddrs(const qv::ICmdMessage& message);
  void OnCmdSetTimeout(const qv::ICmdMessage& message);
  void OnCmdSetDevices(const qv::ICmdMessage& message);
  Reply OnReqAddUser(const qv::ICmdMessage& message);
  Reply OnReqEraseUser(const qv::ICmdMessage& message);
  Reply OnReqCopyGroup(const qv::ICmdMessage& message);
  void OnCmdSetGroupDevices(const qv::ICmdMessage& message);
  Reply OnCmdGetGroupRingType(const qv::ICmdMessage& message);
  void OnCmdSetGroupRingType(const qv::ICmdMessage& message);
  Reply OnReqGetSipUserGroup(const qv::ICmdMessage& message);
  void OnCmdSetMobileState(const qv::ICmdMessage& message);

  // Runs |work| on the agent's work queue and waits for its result; runs it
  // at once when already there. Entry points called by drivers go through it.
  // Defined in IntercomAgentQueue.h, which brings the work queue's heavy
  // header to the few sources that use it.
  template <typename F>
  auto on_queue_(F&& work) const;

  // --- state (initial values as the host first sees them) ---
  bool snapshot_uploader_enabled_ = false;
  int popup_timeout_ = 40;
  bool legacy_comsrv_enabled_ = false;
  std::string legacy_comsrv_ipaddr_ = "127.0.0.1";
  int proxy_type_ = 1;
  std::uint32_t proxy_ctlr_prxid_ = 0;
  std::uint32_t proxy_ctlr_devid_ = 0;
  std::string proxy_ctlr_name_ = "NA";
  qv::ID::Device idagent_devid_ = 0;
  std::string proxy_server_ip_ = "127.0.0.1";
  std::string master_controller_ip_ = "127.0.0.1";
  bool intercom_initialised_ = false;
  SavedDirectory saved_directory_;
  qv::XmlNode::Ptr saved_commserver_state_;
  qv::ID::Timer ip_addr_retry_timer_ = 0;
  qv::ID::Timer device_name_retry_timer_ = 0;
  qv::ID::Timer commserver_reload_timer_ = 0;
  std::string controller_common_name_;
  std::string controller_id_;
  bool use_strict_security_ = false;

  // --- the directory ---
  SipDeviceList sip_devices_;
  ExternalDeviceList external_devices_;
  GroupTable groups_;  // also holds the next group id

  // --- services ---
  std::shared_ptr<event_socket_patron> event_socket_patron_;
  std::shared_ptr<CommserverManager> commserver_manager_;

  // configuration server
 public:
  // The gateways of SIP profile |profile|: a directory document, or the
  // not-found document. On the work queue.
  qv::XmlNode::Ptr getGateways(const std::string& profile) const;
  // Null before the server first starts and after OnDestroy.
  const std::shared_ptr<HttpServer>& http_server() const { return http_server_; }

 private:
  void start_http_server_();
  void stop_http_server_();
  // The cloud trunk's gateway document for the "external" profile; null
  // while there is none to offer.
  qv::XmlNode::Ptr trunk_gateways_() const;

  std::shared_ptr<IConfigurationDocuments> http_documents_;
  std::shared_ptr<HttpServer> http_server_;

  // FreeSWITCH event link ------------------------------------------------------
 public:
  // On the link's worker thread: queues the event for dispatch on the
  // agent's work queue, behind those received before; waits while the
  // link's backlog is full.
  void post_esl_event(std::unique_ptr<esl::Event> event);
  // On the work queue: hands the event to its handler.
  void dispatch_esl_event(const esl::Event& event);

  // The live channels, from the channel events.
  void ManageFreeswitchChannel(const esl::Event& event);
  void DeleteFreeswitchChannel(const esl::Event& event);
  std::vector<FreeswitchChannel> freeswitch_channels() const;

  // Metrics through the host's statsd client; a failure is only logged.
  void RecordFSEventMetric(const std::string& name, const std::string& params) const;
  void RecordCSModeMetric(const std::string& mode) const;
  void RecordGWStatusMetric(const std::string& status) const;
  std::string GetCSModeString() const;

  bool freeswitch_running() const { return freeswitch_running_; }
  qv::ID::Timer commserver_reload_timer() const { return commserver_reload_timer_; }
  // "Event-Name" of each event waiting for dispatch, oldest first.
  std::vector<std::string> pending_esl_event_names() const;

 private:
  using esl_handler = void (IntercomAgent::*)(const esl::Event& event, const std::string& body);

  void register_esl_events_();
  void esl_handle_CUSTOM_(const esl::Event& event, const std::string& body);
  void esl_handle_call_events_(const esl::Event& event, const std::string& body);
  void esl_handle_api_events_(const esl::Event& event, const std::string& body);
  void esl_handle_BACKGROUND_JOB_(const esl::Event& event, const std::string& body);
  void esl_handle_recv_info_(const esl::Event& event, const std::string& body);
  void esl_handle_link_state_(const esl::Event& event, const std::string& body);
  std::string get_esl_event_params_(const esl::Event& event) const;
  void esl_profile_started_(const esl::Event& event);
  bool is_residence_controller_(const std::string& address) const;
  // Where the cloud trunk learns its gateway's registration state.
  void update_gateway_status_(GatewayStatus status);
  void update_freeswitch_status_on_proxies_(bool running);
  void update_state_due_to_freeswitch_status_();
  void on_commserver_reload_timer_();
  // The channels ended with the switch or the link.
  void forget_freeswitch_channels_();

  std::unique_ptr<esl_encapsulator> own_esl_;  // null when the caller gave one
  std::map<std::string, esl_handler> esl_handlers_;
  bool freeswitch_running_ = false;
  RetryDelay stun_delay_{30, 10, 3600, 1};
  std::unique_ptr<FreeswitchChannelList> freeswitch_channels_;  // made with the link
  // A collector that is away would otherwise cost a warning per event: one
  // throttle each for the call event, mode and gateway metrics.
  mutable LogThrottle metric_failed_log_[3];
};

}  // namespace qv_videointercom
