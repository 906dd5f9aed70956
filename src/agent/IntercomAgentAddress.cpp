// The SIP domain follows the controller's address and the proxy controller.

#include "agent/IntercomAgent.h"
#include "agent/Log.h"

namespace qv_videointercom {

void IntercomAgent::verify_proxy_ctlr_data_() {}

}  // namespace qv_videointercom
