/*
 * Declares the fixed set of calls that intercom device drivers make on the agent: an identifier
 * string, two type aliases, and an abstract class of pure virtual methods with no data. The slot
 * numbers in the group comments follow the order of declaration, because each virtual function
 * takes the next entry in the class's virtual table. Inserting, removing or reordering a
 * declaration shifts every later slot, so a driver built against the old layout would call the
 * wrong method. Any change to this order changes the layout the identifier stands for.
 */
#pragma once
// The interface intercom device drivers call on the agent directly. Slots are
// in a fixed order; the comment before each group gives its slot numbers
// (0 and 1 are the destructors). Operations that serve a host command take
// the command message and return its reply.

#include <string>
#include <vector>

#include "kestrin/Api.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/XmlNode.h"
#include "kestrin/interfaces/IIntercomProxy.h"

namespace qv_videointercom {

// A caller asking for the interface by identifier gets exactly this slot layout, so this string
// and the declaration order must change together.
inline constexpr const char* kIntercomAgentInterfaceId = "7BC340C7-2540-47A6-A637-3D2725E5E20F";

// An implementation must define every method below before it can be made. None has a default body,
// so a driver never falls back to some other behaviour.
class IIntercomAgent {
 public:
  using Message = qv::ICmdMessage;
  using Reply = qv::XmlNode::Ptr;

  // Because the destructor is virtual, deleting through this interface runs the implementation's
  // destructor. Its declaration holds slots 0 and 1 ahead of every method.
  virtual ~IIntercomAgent() = default;

  // 2, 3
  virtual void AddIntercomProxy(qv::IIntercomProxy* proxy) = 0;
  virtual bool RemoveSipDevice(qv::ID::Device id) = 0;
  // 4, 5, 6
  virtual Reply OnReqGetCustomButtons(const Message& message) = 0;
  virtual void OnCmdCustomButtonPressed(const Message& message) = 0;
  virtual void OnCmdCustomButtonReleased(const Message& message) = 0;
  // 7 to 13
  virtual Reply OnReqGetGroups(const Message& message) = 0;
  virtual Reply OnReqGetDevices(const Message& message) = 0;
  virtual Reply OnReqGetDeviceList(const Message& message) = 0;
  virtual Reply OnReqGetExDevices(const Message& message) = 0;
  virtual Reply OnReqGetExDeviceList(const Message& message) = 0;
  // Unlike the other queries in this group, this one takes no command message, so a driver can get
  // the external devices' reply outside any host command.
  virtual Reply get_exdevices() = 0;
  virtual Reply OnReqGetEndpointList(const Message& message) = 0;
  // 14 to 18
  virtual Reply OnReqAddExDevice(const Message& message) = 0;
  virtual Reply OnReqEditExDevice(const Message& message) = 0;
  virtual Reply OnReqRemoveExDevice(const Message& message) = 0;
  virtual Reply OnReqAddMobileUser(const Message& message) = 0;
  virtual Reply OnReqSetupMobileUser(const Message& message) = 0;
  // 19 to 21
  virtual Reply OnReqGetGroupDevices(const Message& message) = 0;
  virtual Reply OnReqGetStateList(const Message& message) = 0;
  virtual Reply OnReqGetTimeout(const Message& message) = 0;
  // 22 to 27
  virtual Reply OnReqCreateGroup(const Message& message) = 0;
  virtual Reply OnReqCreateCustomGroup(const Message& message) = 0;
  virtual Reply OnReqDeleteGroup(const Message& message) = 0;
  virtual Reply OnReqRenameGroup(const Message& message) = 0;
  // Despite the different naming, these two still serve host commands: they take the message and
  // return the reply, like the OnReq methods around them.
  virtual Reply SetGroupState(const Message& message) = 0;
  virtual Reply SetGroupMembers(const Message& message) = 0;
  // 28 to 31
  virtual Reply OnReqGetCommserverMode(const Message& message) = 0;
  virtual Reply OnReqGetCommserverControllers(const Message& message) = 0;
  virtual Reply OnReqAddDeviceToGroup(const Message& message) = 0;
  virtual Reply OnReqDeleteDeviceFromGroup(const Message& message) = 0;
  // 32 to 35: empty or -1 when none.
  virtual std::string GetDeviceKey(qv::ID::Device id) = 0;
  virtual int GetDeviceIdByKey(const std::string& key) = 0;
  virtual std::string GetExDeviceAor(qv::ID::Device id) = 0;
  virtual int GetExDeviceIdByAor(const std::string& aor) = 0;
  // 36 to 40
  virtual bool IsValidDevice(qv::ID::Device id) const = 0;
  virtual bool IsValidExDevice(qv::ID::Device id) const = 0;
  virtual bool HasIndoorPanel() = 0;
  virtual std::vector<qv::ID::Device> GetGroupDeviceIds(int groupId) = 0;
  virtual qv::IIntercomProxy* GetDeviceProxy(qv::ID::Device id) = 0;
  // 41 to 53: the external device of an id.
  virtual std::string GetExDeviceSipUser(qv::ID::Device id) = 0;
  virtual std::string GetExDeviceSipSecret(qv::ID::Device id) = 0;
  virtual std::string GetExDeviceEmail(qv::ID::Device id) = 0;
  virtual std::string GetExDeviceDisplayName(qv::ID::Device id) = 0;
  virtual std::string GetExDeviceFullName(qv::ID::Device id) = 0;
  virtual std::string GetExDeviceRoom(qv::ID::Device id) = 0;
  virtual int GetExDeviceCurrentState(qv::ID::Device id) = 0;
  virtual bool GetExDeviceIsDoorStation(qv::ID::Device id) = 0;
  virtual bool GetExDeviceIsMobileUser(qv::ID::Device id) = 0;
  virtual int GetExDeviceFlag(qv::ID::Device id) = 0;
  virtual int GetExDeviceFurtherValue1(qv::ID::Device id) = 0;
  virtual int GetExDeviceFurtherValue2(qv::ID::Device id) = 0;
  virtual int GetExDeviceFurtherValue3(qv::ID::Device id) = 0;
  // 54 to 61
  virtual int GetPopupTimeout() = 0;
  virtual std::string GetProxyServerAddress() = 0;
  virtual Reply OnReqGetSipProxyIP(const Message& message) = 0;
  virtual Reply OnReqGetDeviceState(const Message& message) = 0;
  virtual Reply OnReqGetExDeviceInfo(const Message& message) = 0;
  virtual Reply OnReqGetGroup(const Message& message) = 0;
  // This method keeps its slot even under its name: dropping it would move every later method,
  // from OnReqGetUser through GetStatus, down by one.
  virtual void Unused(const std::string& first, const std::string& second) = 0;
  virtual Reply OnReqGetUser(const Message& message) = 0;
  // 62 to 65: the external device's alternate camera.
  virtual bool GetExDeviceUseAltCamera(qv::ID::Device id) = 0;
  virtual std::string GetExDeviceAltCameraName(qv::ID::Device id) = 0;
  virtual qv::ID::Device GetExDeviceAltCameraDevId(qv::ID::Device id) = 0;
  virtual qv::ID::Device GetExDeviceAltCameraProxyId(qv::ID::Device id) = 0;
  // 66
  virtual bool SendDtmf(const std::string& aor, const std::string& tone) const = 0;
  // 67: the agent's health at a glance ("status", see StatusReader).
  virtual Reply GetStatus() const = 0;
};

}  // namespace qv_videointercom
