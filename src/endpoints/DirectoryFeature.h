#pragma once
// The directory as a feature of the agent: the endpoints (panels, door
// stations, mobile users), the external devices and the call groups; their
// commands and reports, the drivers' interface, the host's item events, the
// identity agent's users, the registrations FreeSWITCH reports, and the
// directory's sections of the saved state.

#include <memory>
#include <string>

#include "directory/IntercomDirectory.h"
#include "directory/SavedDirectory.h"
#include "endpoints/AgentInterface.h"
#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"
#include "kestrin/interfaces/IIdentityAgent.h"

namespace qv_videointercom {

class DirectoryFeature : public AgentFeature {
 public:
  explicit DirectoryFeature(AgentContext& context);
  ~DirectoryFeature() override;

  void Initialize() override;
  void RegisterCommands() override;
  void Restore(const qv::XmlNode& state, StateReader& read) override;
  void Save(qv::XmlNode& state) const override;
  bool Prepare() override;
  void Start() override;
  void Stop() override;
  void Release() override;
  void OnSystemEvent(qv::KESTRIN_EVENT event, const qv::SystemEventData& data) override;
  void OnDeviceEvent(qv::ID::Device device, qv::ID::Event event) override;
  bool QueryInterface(const std::string& id, void** out) override;
  void Status(qv::XmlNode& status) const override;

  // The drivers' interface, published under kIntercomAgentInterfaceId.
  IIntercomAgent& Interface() { return handlers_->api; }

 private:
  void register_event_handlers_();
  void notify_device_changed_();
  void notify_devices_(const std::string& name, int first, int second);
  qv::ID::Device identity_device_();
  qv::IIdentityAgent* identity_();
  void refresh_identity_users_();

  // "SET_TIMEOUT", "SET_DEVICES"
  void OnCmdSetTimeout(const qv::ICmdMessage& message);
  void OnCmdSetDevices(const qv::ICmdMessage& message);

  AgentContext& context_;
  int popup_timeout_ = 40;
  qv::ID::Device identity_device_id_ = 0;
  // What the saved state held, until the late initialisation applies it.
  SavedDirectory saved_;
  std::unique_ptr<IntercomDirectory> directory_;
  std::unique_ptr<DirectoryHandlers> handlers_;
};

}  // namespace qv_videointercom
