#pragma once
// The home's endpoints and groups, with the SIP domain they all live in:
// the one model every feature of the agent reads. On the agent's work queue.

#include <string>

#include "directory/ExternalDeviceList.h"
#include "directory/GroupTable.h"
#include "directory/RegistrationLog.h"
#include "directory/SipDeviceList.h"

namespace qv_videointercom {

struct HomeDirectory {
  SipDeviceList devices;
  ExternalDeviceList exdevices;
  GroupTable groups;  // also holds the next group id
  // When each endpoint last registered since the start.
  RegistrationLog registrations;
  // The SIP domain of every endpoint: the proxy controller's address.
  std::string domain = "127.0.0.1";
};

}  // namespace qv_videointercom
