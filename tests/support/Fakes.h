#pragma once
// Hand fakes of the interfaces the directory reads: an intercom driver and
// the identity agent.

#include <optional>
#include <set>
#include <string>
#include <vector>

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
  void SetRealm(const std::string& text) override { realm = text; }
  void Notify(const std::string&, int, int) override {}
  void SetPopupTimeout(int) override {}
  void SetFreeswitchRunning(bool running) override { freeswitchRunning = running; }
  void CustomButtonPressed(int) override {}
  void CustomButtonReleased(int) override {}

  qv::ID::Device id;
  std::string user;
  std::string secret;
  std::string displayName = "Panel";
  std::string fullName = "Hall Panel";
  std::string room = "Hall";
  int state = 1;
  std::optional<bool> freeswitchRunning;  // the last news, if any
  bool doorStation = false;
  bool deviceFlag = true;
  int thirdValue = 5;
  std::string realm;  // as last told
  std::string stateDocument;
  std::string deviceDocument;
  std::string deviceStateDocument;
  std::string buttonsDocument;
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
