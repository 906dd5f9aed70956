#pragma once
// Commands on external devices, mobile users and SIP users given by name.

#include "endpoints/DirectoryHandler.h"

namespace qv_videointercom {

class DeviceCommands : public DirectoryHandler {
 public:
  using DirectoryHandler::DirectoryHandler;

  Reply OnReqAddExDevice(const Message& message);
  Reply OnReqEditExDevice(const Message& message);
  Reply OnReqRemoveExDevice(const Message& message);
  void OnCmdSetMobileState(const Message& message);
  Reply OnReqAddMobileUser(const Message& message);
  Reply OnReqSetupMobileUser(const Message& message);
  Reply OnReqAddUser(const Message& message);
  Reply OnReqEraseUser(const Message& message);
};

}  // namespace qv_videointercom
