// The directory: SIP devices, external devices and call groups.

#include "agent/IntercomAgent.h"
#include "agent/Log.h"

namespace qv_videointercom {

void IntercomAgent::late_initialize_sip_devices_() {}

void IntercomAgent::late_initialize_external_sip_devices_() {}

void IntercomAgent::late_initialize_groups_() {}

}  // namespace qv_videointercom
