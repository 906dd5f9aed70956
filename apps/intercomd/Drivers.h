#pragma once
// The drivers of this machine's world, built from their world elements:
// intercom panels and door stations, cameras, the identity agent and the
// controller. They log and record what the agent tells them.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CameraServer.h"
#include "World.h"
#include "kestrin/QVBaseDriver.h"
#include "kestrin/interfaces/IControllerDriver.h"
#include "kestrin/interfaces/IIdentityAgent.h"
#include "kestrin/interfaces/IIntercomProxy.h"

namespace intercomd {

// A driver of the world that logs what it is told and keeps it in the
// host's journal, so that tests and users can see it.
class WorldDriver : public qv::QVBaseDriver {
 public:
  explicit WorldDriver(const DeviceSpec& definition);
  const DeviceSpec& Definition() const { return definition_; }

 protected:
  // One line in the log and the journal: "<device name>: <text>".
  void Tell(const std::string& text) const;
  std::string Attribute(const char* name, const char* fallback = "") const;

 private:
  DeviceSpec definition_;
};

// "intercom.qvi": a touch panel or door station.
class IntercomDriver : public WorldDriver, public qv::IIntercomProxy {
 public:
  explicit IntercomDriver(const DeviceSpec& definition);

  int QueryInterface(const std::string& id, void** out) override;
  void RegisterCommands() override;

  qv::ID::Device GetProxyDeviceId() const override { return Definition().id; }
  std::string GetProxyName() const override { return Definition().name; }
  std::string GetSipUser() const override { return Attribute("sip_user"); }
  std::string GetSipSecret() const override { return Attribute("sip_secret"); }
  std::string GetDisplayName() const override;
  std::string GetFullName() const override { return Attribute("full_name"); }
  std::string GetRoomName() const override { return Attribute("room"); }
  int GetCurrentState() const override;
  bool IsDoorStation() const override { return Flag("door_station"); }
  bool IsMobileUser() const override { return Flag("mobile"); }
  bool GetDeviceFlag() const override { return Flag("all_group"); }
  bool UseAltCamera() const override { return Flag("alt_camera"); }
  std::string GetAltCameraName() const override { return Attribute("alt_camera_name"); }
  qv::ID::Device GetAltCameraDeviceId() const override;
  qv::ID::Device GetAltCameraProxyId() const override;
  int GetFurtherValue(int index) const override;

  std::string GetStateDocument() const override;
  std::string GetDeviceDocument() const override;
  std::string GetDeviceStateDocument() const override;
  std::string GetCustomButtonsDocument() const override;

  void SetSipProxyAddress(const std::string& address) override;
  void SetRealm(const std::string& realm) override;
  void Notify(const std::string& name, int first, int second) override;
  void SetPopupTimeout(int seconds) override;
  void SetFreeswitchRunning(bool running) override;
  void CustomButtonPressed(int button) override;
  void CustomButtonReleased(int button) override;

  // This device's address of record: its SIP user at the proxy address the
  // agent gave it (empty before it gave one).
  std::string Aor() const;
  // Sends |tones| into this device's live call through the agent, as a
  // panel does for a key pressed during a call; false when it has none.
  bool SendDtmf(const std::string& tones);

 private:
  bool Flag(const char* name) const;

  mutable std::mutex mutex_;
  std::string proxy_address_;
  std::string realm_;
  int state_;
};

// The largest image a stand-in camera serves: the agent takes no larger
// snapshot.
constexpr std::size_t kMaxCameraImageBytes = 8 * 1024 * 1024;
// Reads a stand-in camera's image: a regular file of at most
// kMaxCameraImageBytes. False with |problem| set otherwise; a device or FIFO
// is not read from.
bool ReadCameraImage(const std::string& path, std::string* image, std::string* problem);

// "camera.qvi": a door station's camera. It serves its snapshot (the JPEG
// file "image", else a small built-in one) over HTTP at address:http_port,
// behind basic authentication when authentication_required is "True".
class CameraDriver : public WorldDriver {
 public:
  explicit CameraDriver(const DeviceSpec& definition);
  ~CameraDriver() override;
  int Initialize(qv::ID::Device device, qv::XmlNode::Ptr& config, qv::XmlNode::Ptr state) override;
  void OnDestroy() override;
  void RegisterCommands() override;

 private:
  std::unique_ptr<CameraServer> server_;
};

// "quorvane_agent_identity.qvi": the identity agent over the <user> list.
class IdentityDriver : public WorldDriver, public qv::IIdentityAgent {
 public:
  explicit IdentityDriver(const DeviceSpec& definition);
  int Initialize(qv::ID::Device device, qv::XmlNode::Ptr& config, qv::XmlNode::Ptr state) override;
  void OnDestroy() override;
  int QueryInterface(const std::string& id, void** out) override;

  std::string GetUserByEmail(const std::string& email) override;
  void RefreshUserList() override;

  // Replaces the user list and tells listeners.
  void SetUsers(std::vector<std::string> emails);
  void AnnounceUsersUpdated();

 private:
  mutable std::mutex mutex_;
  std::set<std::string> emails_;
};

// The controller device: reports the controller's address.
class ControllerDriver : public qv::QVBaseDriver, public qv::IControllerDriver {
 public:
  explicit ControllerDriver(std::string address);
  int QueryInterface(const std::string& id, void** out) override;
  std::shared_ptr<qv::INetworkInformation> GetNetworkInformation() override;
  void Release() override {}
  void SetAddress(const std::string& address);

 private:
  mutable std::mutex mutex_;
  std::string address_;
};

// The driver for a world device, by its driver file; null for devices
// without a driver of their own (plain parents).
std::shared_ptr<qv::QVBaseDriver> MakeDriver(const DeviceSpec& definition);

}  // namespace intercomd
