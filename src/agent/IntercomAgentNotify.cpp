// Announcements to the user interfaces, the host and the device drivers.

#include "agent/IntercomAgent.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {
constexpr qv::ID::Event kIntercomDeviceChangedEvent = 10;
}  // namespace

void IntercomAgent::notify_device_changed_() {
  SendDataToUI(qv::CreateXmlNode("IntercomDeviceChanged"));
  FireEvent(kIntercomDeviceChangedEvent, "IntercomDeviceChanged");
  // FreeSWITCH asks for its user documents again.
  event_socket_patron_->queue_command("xml_flush_cache");
}

void IntercomAgent::notify_devices_(const std::string& name, int first, int second) {
  for (qv::IIntercomProxy* driver : sip_devices_.Drivers()) driver->Notify(name, first, second);
}

}  // namespace qv_videointercom
