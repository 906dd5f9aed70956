#pragma once
// A SIP endpoint of the local FreeSWITCH: a touch panel or door station read
// through its driver, or a mobile user's mirror of an external device.

#include <memory>
#include <string>

#include "directory/ISipDeviceSource.h"
#include "directory/ISipResource.h"
#include "directory/IdCounter.h"
#include "kestrin/XmlNode.h"
#include "kestrin/interfaces/IIntercomProxy.h"

namespace qv_videointercom {

class ExternalDeviceList;
class SipDevice;
using SharedSipDevice = std::shared_ptr<SipDevice>;

// The stored SIP identity of a device.
struct SipRecord {
  std::string key;  // user "@" domain
  std::string user;
  std::string domain;  // the proxy server address at the last update
  std::string realm;
  std::string password;  // HA1, 32 lower-case hex digits
  std::string name;      // display name
  std::string email;
  std::string forwardAddress;
};

class SipDevice : public ISipResource {
 public:
  // Driver-backed: the id is the driver's device id.
  explicit SipDevice(qv::IIntercomProxy* driver);
  // Mobile: mirrors the external device |id| of |externalDevices|, which
  // must outlive the record and its copies.
  SipDevice(const ExternalDeviceList& externalDevices, qv::ID::Device id);

  std::string SipUser() const override { return record_.user; }
  std::string SipDomain() const override { return record_.domain; }
  std::string DisplayName() const override;
  bool UseAltCamera() const override;
  std::string AltCameraName() const override;
  qv::ID::Device AltCameraDeviceId() const override;
  qv::ID::Device AltCameraProxyId() const override;
  bool IsDoorStation() const override;
  bool IsMobileUser() const override;
  std::string AddressOfRecord() const override;
  bool DeviceFlag() const override;
  ~SipDevice() override = default;

  qv::ID::Device Id() const { return id_; }
  std::string SipSecret() const;
  const std::string& Password() const { return record_.password; }
  const std::string& Email() const { return record_.email; }
  std::string FullName() const;
  std::string RoomName() const;
  int CurrentState() const;
  // The first, second and third further driver values (|index| 1 to 3).
  int FurtherValue(int index) const;

  const std::string& Key() const { return record_.key; }
  const std::string& Domain() const { return record_.domain; }
  const std::string& Realm() const { return record_.realm; }
  const std::string& Name() const { return record_.name; }
  const std::string& ForwardAddress() const { return record_.forwardAddress; }
  qv::IIntercomProxy* Driver() const { return driver_; }
  // The record mirrors the external device of its id.
  bool MirrorsExternalDevice() const { return mirror_; }

  // Takes a new proxy address and realm; the user, key and password follow.
  void UpdateSipInfo(const std::string& domain, const std::string& realm);
  void SetRealm(const std::string& realm) { record_.realm = realm; }
  // After the source's secret changed: the update above only notices a new
  // user or domain.
  void RecomputePassword();
  // The "device" element; refreshes user, key and password first.
  qv::XmlNode::Ptr UserDocument();
  // A group member: same source, id, domain and realm as this device now.
  SharedSipDevice Copy() const { return std::make_shared<SipDevice>(*this); }

  // Ids of devices with neither driver nor external device.
  static IdCounter& Ids();

 protected:
  // Neither driver nor external device: the record is its own source.
  explicit SipDevice(SipRecord record);

 private:
  template <typename T, typename Read>
  T FromSource(Read read, T fallback) const;
  std::string SourceUser() const;

  SipRecord record_;
  qv::ID::Device id_ = 0;
  // Shared by the group copies of the record.
  std::shared_ptr<const ISipDeviceSource> source_;
  qv::IIntercomProxy* driver_ = nullptr;
  bool mirror_ = false;
};

}  // namespace qv_videointercom
