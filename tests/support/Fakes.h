#pragma once
// Hand fakes of the interfaces the directory reads: an intercom driver, the
// agent's external-device getters and the identity agent.

#include <set>
#include <string>
#include <vector>

#include "agent/IIntercomAgent.h"
#include "directory/ExternalDeviceList.h"
#include "kestrin/interfaces/IIdentityAgent.h"
#include "kestrin/interfaces/IIntercomProxy.h"

namespace qv_videointercom::testing {

// A driver whose attributes the test sets directly.
struct FakeIntercomProxy : qv::IIntercomProxy {
  FakeIntercomProxy(qv::ID::Device deviceId, std::string sipUser, std::string sipSecret = "secret")
      : id(deviceId), user(std::move(sipUser)), secret(std::move(sipSecret)) {
    const std::string tag = " id=\"" + std::to_string(id) + "\"/>";
    stateDocument = "<state" + tag;
    deviceDocument = "<device" + tag;
    deviceStateDocument = "<device_state" + tag;
    buttonsDocument = "<custom_buttons" + tag;
  }

  qv::ID::Device GetProxyDeviceId() const override { return id; }
  std::string GetProxyName() const override { return "fake"; }
  std::string GetSipUser() const override { return user; }
  std::string GetSipSecret() const override { return secret; }
  std::string GetDisplayName() const override { return displayName; }
  std::string GetFullName() const override { return fullName; }
  std::string GetRoomName() const override { return room; }
  int GetCurrentState() const override { return state; }
  bool IsDoorStation() const override { return doorStation; }
  bool IsMobileUser() const override { return false; }
  bool GetDeviceFlag() const override { return deviceFlag; }
  bool UseAltCamera() const override { return false; }
  std::string GetAltCameraName() const override { return std::string(); }
  qv::ID::Device GetAltCameraDeviceId() const override { return 0; }
  qv::ID::Device GetAltCameraProxyId() const override { return 0; }
  int GetFurtherValue(int index) const override { return index == 3 ? thirdValue : 0; }
  std::string GetStateDocument() const override { return stateDocument; }
  std::string GetDeviceDocument() const override { return deviceDocument; }
  std::string GetDeviceStateDocument() const override { return deviceStateDocument; }
  std::string GetCustomButtonsDocument() const override { return buttonsDocument; }
  void SetSipProxyAddress(const std::string&) override {}
  void SetRealm(const std::string&) override {}
  void Notify(const std::string&, int, int) override {}
  void SetPopupTimeout(int) override {}
  void SetFreeswitchRunning(bool) override {}
  void CustomButtonPressed(int) override {}
  void CustomButtonReleased(int) override {}

  qv::ID::Device id;
  std::string user;
  std::string secret;
  std::string displayName = "Panel";
  std::string fullName = "Hall Panel";
  std::string room = "Hall";
  int state = 1;
  bool doorStation = false;
  bool deviceFlag = true;
  int thirdValue = 5;
  std::string stateDocument;
  std::string deviceDocument;
  std::string deviceStateDocument;
  std::string buttonsDocument;
};

// Answers the external-device getters from a list, as the agent does; the
// rest of the interface is never used by the directory.
class FakeIntercomAgent : public IIntercomAgent {
 public:
  explicit FakeIntercomAgent(const ExternalDeviceList& exdevices) : exdevices_(exdevices) {}

  std::string GetExDeviceSipUser(qv::ID::Device id) override { return Read(id, &ISipResource::SipUser); }
  std::string GetExDeviceSipSecret(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return d ? d->Password() : std::string();
  }
  std::string GetExDeviceEmail(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return d ? d->Email() : std::string();
  }
  std::string GetExDeviceDisplayName(qv::ID::Device id) override {
    return Read(id, &ISipResource::DisplayName);
  }
  std::string GetExDeviceFullName(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return d ? d->CallerId() : std::string();
  }
  std::string GetExDeviceRoom(qv::ID::Device) override { return std::string(); }
  int GetExDeviceCurrentState(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return d ? static_cast<int>(d->Fields().currentState) : 1;
  }
  bool GetExDeviceIsDoorStation(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return d && d->IsDoorStation();
  }
  bool GetExDeviceIsMobileUser(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return !d || d->IsMobileUser();
  }
  int GetExDeviceFlag(qv::ID::Device) override { return 1; }
  int GetExDeviceFurtherValue1(qv::ID::Device) override { return 0; }
  int GetExDeviceFurtherValue2(qv::ID::Device) override { return 0; }
  int GetExDeviceFurtherValue3(qv::ID::Device) override { return 5; }
  bool GetExDeviceUseAltCamera(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return d && d->UseAltCamera();
  }
  std::string GetExDeviceAltCameraName(qv::ID::Device id) override {
    return Read(id, &ISipResource::AltCameraName);
  }
  qv::ID::Device GetExDeviceAltCameraDevId(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return d ? d->AltCameraDeviceId() : 0;
  }
  qv::ID::Device GetExDeviceAltCameraProxyId(qv::ID::Device id) override {
    auto d = exdevices_.Find(id);
    return d ? d->AltCameraProxyId() : 0;
  }

  // Not read by the directory.
  void AddIntercomProxy(qv::IIntercomProxy*) override {}
  bool RemoveSipDevice(qv::ID::Device) override { return false; }
  Reply OnReqGetCustomButtons(const Message&) override { return nullptr; }
  void OnCmdCustomButtonPressed(const Message&) override {}
  void OnCmdCustomButtonReleased(const Message&) override {}
  Reply OnReqGetGroups(const Message&) override { return nullptr; }
  Reply OnReqGetDevices(const Message&) override { return nullptr; }
  Reply OnReqGetDeviceList(const Message&) override { return nullptr; }
  Reply OnReqGetExDevices(const Message&) override { return nullptr; }
  Reply OnReqGetExDeviceList(const Message&) override { return nullptr; }
  Reply get_exdevices() override { return nullptr; }
  Reply OnReqGetEndpointList(const Message&) override { return nullptr; }
  Reply OnReqAddExDevice(const Message&) override { return nullptr; }
  Reply OnReqEditExDevice(const Message&) override { return nullptr; }
  Reply OnReqRemoveExDevice(const Message&) override { return nullptr; }
  Reply OnReqAddMobileUser(const Message&) override { return nullptr; }
  Reply OnReqSetupMobileUser(const Message&) override { return nullptr; }
  Reply OnReqGetGroupDevices(const Message&) override { return nullptr; }
  Reply OnReqGetStateList(const Message&) override { return nullptr; }
  Reply OnReqGetTimeout(const Message&) override { return nullptr; }
  Reply OnReqCreateGroup(const Message&) override { return nullptr; }
  Reply OnReqCreateCustomGroup(const Message&) override { return nullptr; }
  Reply OnReqDeleteGroup(const Message&) override { return nullptr; }
  Reply OnReqRenameGroup(const Message&) override { return nullptr; }
  Reply SetGroupState(const Message&) override { return nullptr; }
  Reply SetGroupMembers(const Message&) override { return nullptr; }
  Reply OnReqGetCommserverMode(const Message&) override { return nullptr; }
  Reply OnReqGetCommserverControllers(const Message&) override { return nullptr; }
  Reply OnReqAddDeviceToGroup(const Message&) override { return nullptr; }
  Reply OnReqDeleteDeviceFromGroup(const Message&) override { return nullptr; }
  std::string GetDeviceKey(qv::ID::Device) override { return std::string(); }
  int GetDeviceIdByKey(const std::string&) override { return -1; }
  std::string GetExDeviceAor(qv::ID::Device) override { return std::string(); }
  int GetExDeviceIdByAor(const std::string&) override { return -1; }
  bool IsValidDevice(qv::ID::Device) const override { return false; }
  bool IsValidExDevice(qv::ID::Device) const override { return false; }
  bool HasIndoorPanel() override { return false; }
  std::vector<qv::ID::Device> GetGroupDeviceIds(int) override { return {}; }
  qv::IIntercomProxy* GetDeviceProxy(qv::ID::Device) override { return nullptr; }
  int GetPopupTimeout() override { return 0; }
  std::string GetProxyServerAddress() override { return std::string(); }
  Reply OnReqGetSipProxyIP(const Message&) override { return nullptr; }
  Reply OnReqGetDeviceState(const Message&) override { return nullptr; }
  Reply OnReqGetExDeviceInfo(const Message&) override { return nullptr; }
  Reply OnReqGetGroup(const Message&) override { return nullptr; }
  void Unused(const std::string&, const std::string&) override {}
  Reply OnReqGetUser(const Message&) override { return nullptr; }
  bool SendDtmf(const std::string&, const std::string&) const override { return false; }

 private:
  std::string Read(qv::ID::Device id, std::string (ISipResource::*read)() const) const {
    auto d = exdevices_.Find(id);
    return d ? ((*d).*read)() : std::string();
  }

  const ExternalDeviceList& exdevices_;
};

// Knows the users whose e-mails the test lists.
struct FakeIdentityAgent : qv::IIdentityAgent {
  std::string GetUserByEmail(const std::string& email) override {
    return users.count(email) ? "user-of-" + email : std::string();
  }
  void RefreshUserList() override { ++refreshes; }

  std::set<std::string> users;
  int refreshes = 0;
};

}  // namespace qv_videointercom::testing
