/*
 * Declares a DirectoryHandler subclass that adds handlers for group requests, each taking one
 * Message. It keeps no state of its own and inherits its constructors. Ten handlers return a Reply
 * for the caller, while OnCmdSetGroupDevices and OnCmdSetGroupRingType return nothing.
 */
#pragma once
// Call group commands. The directory announces every change.

#include "endpoints/DirectoryHandler.h"

namespace qv_videointercom {

class GroupCommands : public DirectoryHandler {
 public:
  using DirectoryHandler::DirectoryHandler;

  Reply OnReqCreateGroup(const Message& message);
  Reply OnReqCreateCustomGroup(const Message& message);
  Reply OnReqRenameGroup(const Message& message);
  Reply OnReqCopyGroup(const Message& message);
  Reply OnReqDeleteGroup(const Message& message);
  Reply OnReqAddDeviceToGroup(const Message& message);
  Reply OnReqDeleteDeviceFromGroup(const Message& message);
  Reply SetGroupState(const Message& message);
  void OnCmdSetGroupDevices(const Message& message);
  Reply SetGroupMembers(const Message& message);
  Reply OnCmdGetGroupRingType(const Message& message);
  void OnCmdSetGroupRingType(const Message& message);
};

}  // namespace qv_videointercom
