#include "directory/SipDevice.h"

#include "directory/SipIdentity.h"

namespace qv_videointercom {

IdCounter& SipDevice::Ids() {
  static IdCounter ids(100000, kExternalIdBase - 1);
  return ids;
}

SipDevice::SipDevice(qv::IIntercomProxy* driver)
    : id_(driver ? driver->GetProxyDeviceId() : Ids().Next()), driver_(driver) {}

SipDevice::SipDevice(IIntercomAgent* agent, qv::ID::Device id) : id_(id), agent_(agent) {}

SipDevice::SipDevice(SipRecord record) : record_(std::move(record)), id_(Ids().Next()) {}

template <typename T, typename DriverRead, typename AgentRead>
T SipDevice::FromSource(DriverRead fromDriver, AgentRead fromAgent, T fallback) const {
  if (driver_) return (driver_->*fromDriver)();
  if (agent_) return (agent_->*fromAgent)(id_);
  return fallback;
}

std::string SipDevice::SourceUser() const {
  return FromSource(&qv::IIntercomProxy::GetSipUser, &IIntercomAgent::GetExDeviceSipUser, record_.user);
}

// Drivers know no e-mail; mobile users are known by theirs.
std::string SipDevice::SourceEmail() const {
  if (driver_) return std::string();
  return agent_ ? agent_->GetExDeviceEmail(id_) : record_.email;
}

std::string SipDevice::DisplayName() const {
  return FromSource(&qv::IIntercomProxy::GetDisplayName, &IIntercomAgent::GetExDeviceDisplayName,
                    record_.name);
}

bool SipDevice::UseAltCamera() const {
  return FromSource(&qv::IIntercomProxy::UseAltCamera, &IIntercomAgent::GetExDeviceUseAltCamera, false);
}

std::string SipDevice::AltCameraName() const {
  return FromSource(&qv::IIntercomProxy::GetAltCameraName, &IIntercomAgent::GetExDeviceAltCameraName,
                    std::string());
}

qv::ID::Device SipDevice::AltCameraDeviceId() const {
  return FromSource(&qv::IIntercomProxy::GetAltCameraDeviceId, &IIntercomAgent::GetExDeviceAltCameraDevId,
                    qv::ID::Device{0});
}

qv::ID::Device SipDevice::AltCameraProxyId() const {
  return FromSource(&qv::IIntercomProxy::GetAltCameraProxyId, &IIntercomAgent::GetExDeviceAltCameraProxyId,
                    qv::ID::Device{0});
}

bool SipDevice::IsDoorStation() const {
  return FromSource(&qv::IIntercomProxy::IsDoorStation, &IIntercomAgent::GetExDeviceIsDoorStation, false);
}

bool SipDevice::IsMobileUser() const {
  return FromSource(&qv::IIntercomProxy::IsMobileUser, &IIntercomAgent::GetExDeviceIsMobileUser, false);
}

std::string SipDevice::AddressOfRecord() const {
  return "<sip:" + record_.user + "@" + record_.domain + ">";
}

bool SipDevice::DeviceFlag() const {
  return FromSource(&qv::IIntercomProxy::GetDeviceFlag, &IIntercomAgent::GetExDeviceFlag, false);
}

std::string SipDevice::SipSecret() const {
  return FromSource(&qv::IIntercomProxy::GetSipSecret, &IIntercomAgent::GetExDeviceSipSecret, std::string());
}

std::string SipDevice::FullName() const {
  return FromSource(&qv::IIntercomProxy::GetFullName, &IIntercomAgent::GetExDeviceFullName, std::string());
}

std::string SipDevice::RoomName() const {
  return FromSource(&qv::IIntercomProxy::GetRoomName, &IIntercomAgent::GetExDeviceRoom, std::string());
}

int SipDevice::CurrentState() const {
  return FromSource(&qv::IIntercomProxy::GetCurrentState, &IIntercomAgent::GetExDeviceCurrentState, 0);
}

int SipDevice::FurtherValue(int index) const {
  if (driver_) return driver_->GetFurtherValue(index);
  if (!agent_) return 0;
  switch (index) {
    case 1:
      return agent_->GetExDeviceFurtherValue1(id_);
    case 2:
      return agent_->GetExDeviceFurtherValue2(id_);
    case 3:
      return agent_->GetExDeviceFurtherValue3(id_);
    default:
      return 0;
  }
}

// Without a source there is no plain secret, so the stored hash stays.
void SipDevice::RecomputePassword() {
  if (HasSource()) record_.password = ComputeHa1(record_.user, record_.domain, SipSecret());
}

void SipDevice::UpdateSipInfo(const std::string& domain, const std::string& realm) {
  const std::string oldDomain = record_.domain;
  const std::string oldUser = record_.user;
  record_.domain = domain;
  record_.realm = realm;
  const std::string user = SourceUser();
  if (!user.empty()) {
    record_.user = user;
  } else if (record_.user.empty()) {
    record_.user = UnidentifiedUser(id_);
  }
  record_.key = record_.user + "@" + record_.domain;
  if (record_.domain != oldDomain || record_.user != oldUser) RecomputePassword();
  record_.email = SourceEmail();
  record_.name = DisplayName();
}

qv::XmlNode::Ptr SipDevice::UserDocument() {
  const std::string user = SourceUser();
  if (!user.empty()) {
    record_.user = user;
  } else if (record_.user != kAdminUser) {
    record_.user = UnidentifiedUser(id_);
  }
  record_.key = record_.user + "@" + record_.domain;
  if (record_.user != kAdminUser) RecomputePassword();

  auto node = qv::CreateXmlNode("device");
  node->AddChild("deviceId", id_);
  node->AddChild("key", record_.key);
  node->AddChild("user", record_.user);
  node->AddChild("intercomname", DisplayName());
  node->AddChild("domain", record_.domain);
  node->AddChild("realm", record_.realm);
  node->AddChild("password", record_.password);
  node->AddChild("name", FullName());
  node->AddChild("email", record_.email);
  node->AddChild("forwardAddress", record_.forwardAddress);
  node->AddChild("room", RoomName());
  node->AddChild("state", CurrentState());
  node->AddChild("isDoorStation", IsDoorStation());
  node->AddChild("isMobileUser", IsMobileUser());
  return node;
}

}  // namespace qv_videointercom
