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

#include "agent/AgentInterface.h"
#include "agent/IIntercomAgent.h"
#include "directory/ExternalDeviceList.h"
#include "directory/GroupTable.h"
#include "directory/IntercomDirectory.h"
#include "directory/RegistrationLog.h"
#include "directory/SavedDirectory.h"
#include "directory/SipDeviceList.h"
#include "fsconfig/DocumentSources.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/SystemEvents.h"
#include "kestrin/interfaces/IIdentityAgent.h"

namespace qv_videointercom {

class CommserverCommands;
class AgentMetrics;
class CommserverEvents;
class CommserverManager;
class DirectoryReports;
class esl_encapsulator;
class EventDispatcher;
class event_socket_patron;
class HttpServer;
class IConfigurationDocuments;
class SnapshotCommands;
class TrunkCommands;

class IntercomAgent : public qv::QVBaseAgentDriver, public qv::ISystemEventCallback {
 public:
  using Message = IIntercomAgent::Message;
  using Reply = IIntercomAgent::Reply;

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

  // --- the intercom drivers' interface ----------------------------------------
  // What QueryInterface hands out and Initialize publishes.
  IIntercomAgent& intercom_interface() { return directory_handlers_->api; }
  // DTMF into the live call of |aor|; the interface's slot of the same name.
  bool SendDtmf(const std::string& aor, const std::string& tone) const;

  // --- host system events -----------------------------------------------------
  void OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData* data) override;

  // --- services and state the FreeSWITCH documents, the event link and tests
  // read; on the agent's work queue unless said otherwise ---------------------
  event_socket_patron& patron() { return *event_socket_patron_; }
  const event_socket_patron& patron() const { return *event_socket_patron_; }
  CommserverManager& commserver() const { return *commserver_manager_; }
  const AgentMetrics& metrics() const { return *metrics_; }
  CommserverCommands& commserver_commands() const { return *commserver_commands_; }
  const SipDeviceList& sip_devices() const { return sip_devices_; }
  // The list itself, to bind drivers without the announcements that
  // AddIntercomProxy makes (tests that feed events to a bare agent).
  SipDeviceList& mutable_sip_devices() { return sip_devices_; }
  const ExternalDeviceList& external_devices() const { return external_devices_; }
  const GroupTable& groups() const { return groups_; }
  bool intercom_initialised() const { return intercom_initialised_; }
  // How often the agent looks again for an IPv4 address while it has none.
  static constexpr int kAddressRetrySeconds = 30;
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
  // The cloud trunk's gateway state ("REGISTERED", "OFFLINE"…); "idle" while
  // the trunk is not set up.
  std::string trunk_status() const;
  // When each endpoint last registered since the start.
  const RegistrationLog& registrations() const { return registrations_; }
  // Everything "intercomctl status" shows (StatusReader).
  Reply status_report() const;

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

  // network address and proxy changes; the directory's move to a new SIP
  // domain is DomainMove's
  void verify_proxy_ctlr_data_();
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

  // the directory: its handlers and what it hears of the agent
  void construct_directory_();
  // The reports over the directory as it is now.
  DirectoryReports reports_() const;
  // Validates the mobile users against the identity agent; removes the
  // invalid ones with their mirrors and group copies.
  void validate_external_users_();

  // settings commands
  Reply OnReqGetAclAddrs(const qv::ICmdMessage& message);
  void OnCmdSetTimeout(const qv::ICmdMessage& message);
  void OnCmdSetDevices(const qv::ICmdMessage& message);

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
  std::string controller_common_name_;
  std::string controller_id_;
  bool use_strict_security_ = false;

  // --- the directory ---
  SipDeviceList sip_devices_;
  RegistrationLog registrations_;
  ExternalDeviceList external_devices_;
  GroupTable groups_;  // also holds the next group id
  // Over the three above; made with the agent.
  std::unique_ptr<IntercomDirectory> directory_;
  std::unique_ptr<DirectoryHandlers> directory_handlers_;

  // --- services ---
  std::shared_ptr<event_socket_patron> event_socket_patron_;
  std::shared_ptr<CommserverManager> commserver_manager_;
  std::unique_ptr<CommserverCommands> commserver_commands_;  // its host commands
  std::unique_ptr<TrunkCommands> trunk_;                     // the cloud intercom trunk
  std::unique_ptr<SnapshotCommands> snapshots_;              // door-station snapshots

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
  // The handler table, the live channels and FreeSWITCH's state.
  EventDispatcher& events() const { return *events_; }
  CommserverEvents& commserver_events() const { return *commserver_events_; }

 private:
  // The agent's own handlers: the drivers learn whether FreeSWITCH runs,
  // the endpoints change with a registration, the trunk's gateway state.
  void register_event_handlers_();

  std::unique_ptr<esl_encapsulator> own_esl_;  // null when the caller gave one
  // The statsd metrics, for whichever service reports one; any thread.
  std::unique_ptr<AgentMetrics> metrics_;
  std::unique_ptr<EventDispatcher> events_;              // made with the link
  std::unique_ptr<CommserverEvents> commserver_events_;  // made with the link
};

}  // namespace qv_videointercom
