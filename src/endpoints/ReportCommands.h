/*
 * Declares a DirectoryHandler subclass, with inherited constructors and no fields of its own, that
 * answers report requests and handles custom button commands. Its fourteen Reply methods return
 * directory reports or a failure reply. The two void command methods share the private
 * custom_button_ path, which forwards to a device driver or, for external device ids, to
 * fire_ex_button_event_.
 */
#pragma once
// The directory's reports for user interfaces and drivers, and the custom
// buttons of the devices.

#include <cstdint>

#include "endpoints/DirectoryHandler.h"

namespace qv_videointercom {

class ReportCommands : public DirectoryHandler {
 public:
  using DirectoryHandler::DirectoryHandler;

  Reply OnReqGetGroups(const Message& message);
  Reply OnReqGetDevices(const Message& message);
  Reply OnReqGetDeviceList(const Message& message);
  Reply OnReqGetExDevices(const Message& message);
  Reply OnReqGetExDeviceList(const Message& message);
  Reply OnReqGetEndpointList(const Message& message);
  Reply OnReqGetStateList(const Message& message);
  Reply OnReqGetGroupDevices(const Message& message);
  Reply OnReqGetGroup(const Message& message);
  Reply OnReqGetSipUserGroup(const Message& message);
  Reply OnReqGetDeviceState(const Message& message);
  Reply OnReqGetExDeviceInfo(const Message& message);
  Reply OnReqGetUser(const Message& message);
  Reply OnReqGetCustomButtons(const Message& message);
  void OnCmdCustomButtonPressed(const Message& message);
  void OnCmdCustomButtonReleased(const Message& message);

 private:
  void custom_button_(const Message& message, bool pressed);
  void fire_ex_button_event_(std::int64_t deviceId, std::int64_t button, bool pressed);
};

}  // namespace qv_videointercom
