// The directory: what it hears of the agent, and its late initialisation
// from the drivers and the saved state.

#include "agent/IntercomAgent.h"
#include "directory/DirectoryReports.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

// The hooks route directory events back into the agent through captured this, so the directory
// must not outlive the agent. DirectoryHandlers is built from *directory_, so directory_ has to be
// created first.
void IntercomAgent::construct_directory_() {
  DirectoryHooks hooks;
  hooks.devices_changed = [this] { notify_device_changed_(); };
  hooks.notify_drivers = [this](const std::string& name, int first, int second) {
    notify_devices_(name, first, second);
  };
  hooks.exdevices_changed = [this] {
    // The UI is told of the change, then FreeSWITCH flushes its XML cache so the next directory
    // lookups are built afresh.
    SendDataToUI(qv::CreateXmlNode("ExternalDeviceChanged"));
    event_socket_patron_->queue_command("xml_flush_cache");
  };
  hooks.mobile_user_added = [this] { idagent_send_user_refresh_(); };
  hooks.realm = [this] { return trunk_realm(); };
  hooks.make_mirror = [this](qv::ID::Device id) {
    // Each mirror is a SipDevice built over the shared external device list and the given id.
    return std::make_shared<SipDevice>(external_devices_, id);
  };
  directory_ = std::make_unique<IntercomDirectory>(sip_devices_, external_devices_, groups_, saved_directory_,
                                                   proxy_server_ip_, std::move(hooks));
  directory_handlers_ = std::make_unique<DirectoryHandlers>(*this, *directory_, popup_timeout_);
}

DirectoryReports IntercomAgent::reports_() const {
  return directory_->Reports();
}

void IntercomAgent::validate_external_users_() {
  directory_->ValidateUsers(idagent_());
}

void IntercomAgent::late_initialize_sip_devices_() {
  std::vector<qv::IIntercomProxy*> drivers;
  // The driver manager hands back untyped pointers. Each one registered under
  // kIntercomProxyInterfaceId is cast to IIntercomProxy without any check.
  for (void* instance : GetDriverManager().GetDrivers(qv::kIntercomProxyInterfaceId))
    drivers.push_back(static_cast<qv::IIntercomProxy*>(instance));
  directory_->AdoptDrivers(drivers);
}

void IntercomAgent::late_initialize_external_sip_devices_(SavedDirectory& saved) {
  // The external devices are taken into a local first, so TakeExDevices runs before TakeDevices.
  // As two arguments of one call, their order would be unspecified.
  qv::XmlNode::Ptr exdevices = saved.TakeExDevices();
  directory_->LoadExternalDevices(exdevices, saved.TakeDevices(), idagent_());
}

void IntercomAgent::late_initialize_groups_(SavedDirectory& saved) {
  directory_->LoadGroups(saved.TakeGroups());
}

}  // namespace qv_videointercom
