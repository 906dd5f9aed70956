/*
 * Implements SIP devices whose record is either given whole or backed by a source, a driver or an
 * external device list. Getters read the source when there is one and otherwise fall back to the
 * record or a fixed default. UpdateSipInfo and UserDocument rewrite the record's user, key and
 * password. A scoped ServedRecord snapshots key, user and password first and notes a directory
 * change on exit if any differ. Ids come from the driver, the caller, or a counter shared by all
 * other devices.
 */
#include "directory/SipDevice.h"

#include "directory/DirectoryChanges.h"
#include "directory/SipDeviceSources.h"
#include "directory/SipIdentity.h"

namespace qv_videointercom {
namespace {

// Notes a change when what a directory answer reads of |record| (its key,
// user and password hash) differs at the end of the scope.
class ServedRecord {
 public:
  // Holds a reference to the record, so it must not outlive it. The copies are taken at
  // construction, before the enclosing method changes anything.
  explicit ServedRecord(const SipRecord& record)
      : record_(record), key_(record.key), user_(record.user), password_(record.password) {}
  ServedRecord(const ServedRecord&) = delete;
  ServedRecord& operator=(const ServedRecord&) = delete;
  // Runs at every exit from the enclosing scope, including early returns.
  ~ServedRecord() {
    if (record_.key != key_ || record_.user != user_ || record_.password != password_)
      DirectoryChanges::Note();
  }

 private:
  const SipRecord& record_;
  const std::string key_;
  const std::string user_;
  const std::string password_;
};

}  // namespace

IdCounter& SipDevice::Ids() {
  // A function-local static, created once on first use and shared by every device that takes its
  // id from Next.
  static IdCounter ids(100000, kExternalIdBase - 1);
  return ids;
}

SipDevice::SipDevice(qv::IIntercomProxy* driver)
    : id_(driver ? driver->GetProxyDeviceId() : Ids().Next()), driver_(driver) {
  if (driver) source_ = std::make_shared<DriverSource>(*driver);
}

SipDevice::SipDevice(const ExternalDeviceList& externalDevices, qv::ID::Device id)
    : id_(id), source_(std::make_shared<ExternalDeviceSource>(externalDevices, id)), mirror_(true) {}

SipDevice::SipDevice(SipRecord record) : record_(std::move(record)), id_(Ids().Next()) {}

template <typename T, typename Read>
T SipDevice::FromSource(Read read, T fallback) const {
  // Calls the member-function pointer on the source and casts the result to T. For example,
  // DisplayName with no source returns record_.name.
  return source_ ? static_cast<T>(((*source_).*read)()) : fallback;
}

std::string SipDevice::SourceUser() const {
  return FromSource(&ISipDeviceSource::SipUser, record_.user);
}

std::string SipDevice::DisplayName() const {
  return FromSource(&ISipDeviceSource::DisplayName, record_.name);
}

bool SipDevice::UseAltCamera() const {
  return FromSource(&ISipDeviceSource::UseAltCamera, false);
}

std::string SipDevice::AltCameraName() const {
  return FromSource(&ISipDeviceSource::AltCameraName, std::string());
}

qv::ID::Device SipDevice::AltCameraDeviceId() const {
  return FromSource(&ISipDeviceSource::AltCameraDeviceId, qv::ID::Device{0});
}

qv::ID::Device SipDevice::AltCameraProxyId() const {
  return FromSource(&ISipDeviceSource::AltCameraProxyId, qv::ID::Device{0});
}

bool SipDevice::IsDoorStation() const {
  return FromSource(&ISipDeviceSource::IsDoorStation, false);
}

bool SipDevice::IsMobileUser() const {
  return FromSource(&ISipDeviceSource::IsMobileUser, false);
}

std::string SipDevice::AddressOfRecord() const {
  // Built from the stored record, not the source, so it reflects user and domain only as last
  // written by UpdateSipInfo or UserDocument.
  return "<sip:" + record_.user + "@" + record_.domain + ">";
}

bool SipDevice::DeviceFlag() const {
  return FromSource(&ISipDeviceSource::DeviceFlag, false);
}

std::string SipDevice::SipSecret() const {
  return FromSource(&ISipDeviceSource::SipSecret, std::string());
}

std::string SipDevice::FullName() const {
  return FromSource(&ISipDeviceSource::FullName, std::string());
}

std::string SipDevice::RoomName() const {
  return FromSource(&ISipDeviceSource::RoomName, std::string());
}

int SipDevice::CurrentState() const {
  return FromSource(&ISipDeviceSource::CurrentState, 0);
}

int SipDevice::FurtherValue(int index) const {
  return source_ ? source_->FurtherValue(index) : 0;
}

// Without a source there is no plain secret, so the stored hash stays.
void SipDevice::RecomputePassword() {
  const ServedRecord served(record_);
  if (source_) record_.password = ComputeHa1(record_.user, record_.domain, SipSecret());
}

void SipDevice::UpdateSipInfo(const std::string& domain, const std::string& realm) {
  const ServedRecord served(record_);
  // The old values are kept so that the hash is recomputed only when user or domain actually
  // changed. Passing the same domain with an unchanged user leaves the hash alone.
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
  // The key is rebuilt on every call, even when nothing changed.
  record_.key = record_.user + "@" + record_.domain;
  if (record_.domain != oldDomain || record_.user != oldUser) RecomputePassword();
  record_.email = FromSource(&ISipDeviceSource::Email, record_.email);
  record_.name = DisplayName();
}

qv::XmlNode::Ptr SipDevice::UserDocument() {
  const ServedRecord served(record_);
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
  // intercomname carries the display name, while name carries the full name from the source.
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
