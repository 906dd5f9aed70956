#pragma once
// Every endpoint that can register with FreeSWITCH or be called through it.

#include <string>

#include "kestrin/Api.h"

namespace qv_videointercom {

// Drivers and other plug-ins call through this table, so the slot order is
// fixed: the eleven operations first, the destructor after them.
class ISipResource {
 public:
  virtual std::string SipUser() const = 0;
  virtual std::string SipDomain() const = 0;
  virtual std::string DisplayName() const = 0;
  virtual bool UseAltCamera() const = 0;
  virtual std::string AltCameraName() const = 0;
  virtual qv::ID::Device AltCameraDeviceId() const = 0;
  virtual qv::ID::Device AltCameraProxyId() const = 0;
  virtual bool IsDoorStation() const = 0;
  virtual bool IsMobileUser() const = 0;
  virtual std::string AddressOfRecord() const = 0;
  // Selects the devices of the "All" SIP user group.
  virtual bool DeviceFlag() const = 0;

  virtual ~ISipResource() = default;

 protected:
  ISipResource() = default;
  ISipResource(const ISipResource&) = default;
  ISipResource& operator=(const ISipResource&) = default;
};

}  // namespace qv_videointercom
