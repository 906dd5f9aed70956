#pragma once
// A SIP endpoint no host driver represents: a mobile user or a device of
// another controller reached through the communication server.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "directory/ISipResource.h"
#include "directory/IdCounter.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class ExternalSipDevice;
using SharedExSipDevice = std::shared_ptr<ExternalSipDevice>;

// Member names are the XML names used in commands and saved state.
struct ExternalDeviceFields {
  std::string callerId;
  std::string sipAOR;    // user@host
  std::string password;  // plain SIP secret
  std::string email;
  bool useAltCamera = false;
  std::string altCameraName;
  std::uint32_t altCameraDevId = 0;
  std::uint32_t altCameraProxyId = 0;
  bool isDoorStation = false;
  bool isMobileUser = false;
  std::uint32_t currentState = 1;
  bool useCustomButton1 = false;
  std::string customButton1Label;
  bool useCustomButton2 = false;
  std::string customButton2Label;
  bool excludeFromSollum = false;
};

class ExternalSipDevice : public ISipResource {
 public:
  // |id| 0 means none yet: the external device list hands one out.
  ExternalSipDevice(qv::ID::Device id, ExternalDeviceFields fields) : id_(id), fields_(std::move(fields)) {}

  // Fields missing from the message or element keep their defaults, and so
  // do fields that do not read as their type (logged; |wellFormed| is then
  // set to false). The id comes from the number "deviceId"; absent, -1, all
  // ones or out of range reads as 0.
  static SharedExSipDevice FromMessage(const qv::ICmdMessage& message, bool* wellFormed = nullptr);
  static SharedExSipDevice FromXml(const qv::XmlNode::Ptr& node);
  // A new mobile user known by |email|, with a generated secret; null when
  // the e-mail is empty or no secret could be generated.
  static SharedExSipDevice NewMobileUser(const std::string& callerId, const std::string& email,
                                         const std::string& proxyAddress);

  std::string SipUser() const override;
  std::string SipDomain() const override;
  std::string DisplayName() const override;
  bool UseAltCamera() const override { return fields_.useAltCamera; }
  std::string AltCameraName() const override { return fields_.altCameraName; }
  qv::ID::Device AltCameraDeviceId() const override { return fields_.altCameraDevId; }
  qv::ID::Device AltCameraProxyId() const override { return fields_.altCameraProxyId; }
  bool IsDoorStation() const override { return fields_.isDoorStation; }
  bool IsMobileUser() const override { return fields_.isMobileUser; }
  std::string AddressOfRecord() const override { return "<sip:" + fields_.sipAOR + ">"; }
  bool DeviceFlag() const override { return false; }
  ~ExternalSipDevice() override = default;

  qv::ID::Device Id() const { return id_; }
  void SetId(qv::ID::Device id);
  const ExternalDeviceFields& Fields() const { return fields_; }
  void SetFields(const ExternalDeviceFields& fields);
  // The state is not part of any directory answer: no change noted.
  void SetCurrentState(std::uint32_t state) { fields_.currentState = state; }

  const std::string& CallerId() const { return fields_.callerId; }
  const std::string& SipAor() const { return fields_.sipAOR; }
  const std::string& Password() const { return fields_.password; }
  const std::string& Email() const { return fields_.email; }
  // "Mobile" or "External".
  const char* KindText() const { return fields_.isMobileUser ? "Mobile" : "External"; }

  // The "exdevice" element: "deviceId", then every field in order.
  qv::XmlNode::Ptr Document() const;

  // Ids of external devices, handed out from one above 101000.
  static IdCounter& Ids();

 private:
  qv::ID::Device id_;
  ExternalDeviceFields fields_;
};

}  // namespace qv_videointercom
