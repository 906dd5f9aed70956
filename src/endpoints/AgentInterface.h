/*
 * Declares the object that drivers reach as the agent's interface, and the struct that owns it
 * together with the report, group and device command handlers. The interface privately inherits
 * DirectoryHandler, which gives it the agent's work queue and the directory without making them
 * part of what drivers see. DirectoryHandlers is built by the directory feature with the agent
 * context, the directory and a reference to the feature's popup timeout. The interface keeps a
 * reference back to that struct, so it can hand slots to the three handlers that live beside it.
 */
#pragma once
// The agent's interface to the intercom drivers, published under the
// interface's id. Drivers call it from their own queues: every operation
// that reads or changes the directory runs on the agent's work queue. The
// slots that serve host commands go to the handlers of those commands.

#include <string>
#include <vector>

#include "endpoints/DeviceCommands.h"
#include "endpoints/DirectoryHandler.h"
#include "endpoints/GroupCommands.h"
#include "endpoints/ReportCommands.h"
#include "feature/AgentContext.h"
#include "feature/IIntercomAgent.h"

namespace qv_videointercom {

// Declared ahead because AgentInterface keeps only a reference to it, while the struct below must
// follow AgentInterface since it holds one by value.
struct DirectoryHandlers;

// The private base supplies on_queue_ and directory_ to the implementations, and keeps
// DirectoryHandler out of the public IIntercomAgent surface.
class AgentInterface : public IIntercomAgent, private DirectoryHandler {
 public:
  using Message = IIntercomAgent::Message;
  using Reply = IIntercomAgent::Reply;

  // |popupTimeout| is the agent's, read on its work queue.
  AgentInterface(AgentContext& context, IntercomDirectory& directory, DirectoryHandlers& handlers,
                 const int& popupTimeout);

  void AddIntercomProxy(qv::IIntercomProxy* proxy) override;
  bool RemoveSipDevice(qv::ID::Device id) override;
  Reply OnReqGetCustomButtons(const Message& message) override;
  void OnCmdCustomButtonPressed(const Message& message) override;
  void OnCmdCustomButtonReleased(const Message& message) override;
  Reply OnReqGetGroups(const Message& message) override;
  Reply OnReqGetDevices(const Message& message) override;
  Reply OnReqGetDeviceList(const Message& message) override;
  Reply OnReqGetExDevices(const Message& message) override;
  Reply OnReqGetExDeviceList(const Message& message) override;
  Reply get_exdevices() override;
  Reply OnReqGetEndpointList(const Message& message) override;
  Reply OnReqAddExDevice(const Message& message) override;
  Reply OnReqEditExDevice(const Message& message) override;
  Reply OnReqRemoveExDevice(const Message& message) override;
  Reply OnReqAddMobileUser(const Message& message) override;
  Reply OnReqSetupMobileUser(const Message& message) override;
  Reply OnReqGetGroupDevices(const Message& message) override;
  Reply OnReqGetStateList(const Message& message) override;
  Reply OnReqGetTimeout(const Message& message) override;
  Reply OnReqCreateGroup(const Message& message) override;
  Reply OnReqCreateCustomGroup(const Message& message) override;
  Reply OnReqDeleteGroup(const Message& message) override;
  Reply OnReqRenameGroup(const Message& message) override;
  Reply SetGroupState(const Message& message) override;
  Reply SetGroupMembers(const Message& message) override;
  Reply OnReqGetCommserverMode(const Message& message) override;
  Reply OnReqGetCommserverControllers(const Message& message) override;
  Reply OnReqAddDeviceToGroup(const Message& message) override;
  Reply OnReqDeleteDeviceFromGroup(const Message& message) override;
  std::string GetDeviceKey(qv::ID::Device id) override;
  int GetDeviceIdByKey(const std::string& key) override;
  std::string GetExDeviceAor(qv::ID::Device id) override;
  int GetExDeviceIdByAor(const std::string& aor) override;
  bool IsValidDevice(qv::ID::Device id) const override;
  bool IsValidExDevice(qv::ID::Device id) const override;
  bool HasIndoorPanel() override;
  std::vector<qv::ID::Device> GetGroupDeviceIds(int groupId) override;
  qv::IIntercomProxy* GetDeviceProxy(qv::ID::Device id) override;
  std::string GetExDeviceSipUser(qv::ID::Device id) override;
  std::string GetExDeviceSipSecret(qv::ID::Device id) override;
  std::string GetExDeviceEmail(qv::ID::Device id) override;
  std::string GetExDeviceDisplayName(qv::ID::Device id) override;
  std::string GetExDeviceFullName(qv::ID::Device id) override;
  std::string GetExDeviceRoom(qv::ID::Device id) override;
  int GetExDeviceCurrentState(qv::ID::Device id) override;
  bool GetExDeviceIsDoorStation(qv::ID::Device id) override;
  bool GetExDeviceIsMobileUser(qv::ID::Device id) override;
  int GetExDeviceFlag(qv::ID::Device id) override;
  int GetExDeviceFurtherValue1(qv::ID::Device id) override;
  int GetExDeviceFurtherValue2(qv::ID::Device id) override;
  int GetExDeviceFurtherValue3(qv::ID::Device id) override;
  int GetPopupTimeout() override;
  std::string GetProxyServerAddress() override;
  Reply OnReqGetSipProxyIP(const Message& message) override;
  Reply OnReqGetDeviceState(const Message& message) override;
  Reply OnReqGetExDeviceInfo(const Message& message) override;
  Reply OnReqGetGroup(const Message& message) override;
  void Unused(const std::string& first, const std::string& second) override;
  Reply OnReqGetUser(const Message& message) override;
  bool GetExDeviceUseAltCamera(qv::ID::Device id) override;
  std::string GetExDeviceAltCameraName(qv::ID::Device id) override;
  qv::ID::Device GetExDeviceAltCameraDevId(qv::ID::Device id) override;
  qv::ID::Device GetExDeviceAltCameraProxyId(qv::ID::Device id) override;
  bool SendDtmf(const std::string& aor, const std::string& tone) const override;
  Reply GetStatus() const override;

 private:
  // The external device of an id, |none| when there is none.
  template <typename T, typename Read>
  T exdevice_value_(qv::ID::Device id, T none, Read read) const;

  // Kept by reference: the context outlives the feature that owns this object.
  AgentContext& context_;
  // Back-reference to the struct that contains this object, which lets slots reach the reports,
  // groups and devices members built before it.
  DirectoryHandlers& handlers_;
  // A reference, not a copy, so each read sees the latest value SET_TIMEOUT stored in the
  // directory feature. The feature declares its timeout before the handlers it owns, so the int
  // outlives this reference.
  const int& popup_timeout_;
};

// The directory's share of the hub: the handlers of its commands and the
// interface over them.
struct DirectoryHandlers {
  // Passes the same context, directory and timeout reference on to the members it builds.
  DirectoryHandlers(AgentContext& context, IntercomDirectory& directory, const int& popupTimeout);

  ReportCommands reports;
  GroupCommands groups;
  DeviceCommands devices;
  // Declared last, so it is constructed after the three handlers it forwards to and destroyed
  // before them.
  AgentInterface api;
};

}  // namespace qv_videointercom
