#include "FuzzHost.h"

namespace fuzzing {
namespace {

constexpr const char* kDevices[] = {
    "<device id=\"11\" driver=\"intercom.qvi\" name=\"Kitchen\" sip_user=\"1001\" sip_secret=\"s1\" "
    "all_group=\"true\" values=\"0 0 1\"/>",
    "<device id=\"12\" driver=\"intercom.qvi\" name=\"Hall\" sip_user=\"admin\" sip_secret=\"s2\"/>",
    "<device id=\"21\" driver=\"intercom.qvi\" name=\"Door\" sip_user=\"\" sip_secret=\"s3\" "
    "door_station=\"true\" button1_used=\"true\" button1_label=\"Gate\"/>",
    "<device id=\"30\" driver=\"quorvane_agent_identity.qvi\" name=\"Identity\">"
    "<user email=\"ann@example.com\"/></device>",
};

}  // namespace

FuzzHost::FuzzHost() {
  QuietLogging();
  for (const char* device : kDevices) host_.AddDevice(device);
}

FuzzHost::~FuzzHost() {
  // An agent that was created goes through its shut-down like in the host.
  if (host_.HasAgent()) host_.Destroy();
}

}  // namespace fuzzing
