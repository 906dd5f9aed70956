#pragma once
// The SIP domain of the home: this controller's address, the proxy
// controller the installer picked (FreeSWITCH on a controller), and the move
// of every endpoint, group and driver when the domain changes. What it needs
// of the host comes through Environment, so that it is tested without one.
// On the agent's work queue.

#include <cstdint>
#include <string>

#include "directory/HomeDirectory.h"
#include "kestrin/Api.h"
#include "kestrin/XmlNode.h"
#include "kestrin/interfaces/IIntercomProxy.h"

namespace qv_videointercom {

class SipDomain {
 public:
  class Environment {
   public:
    virtual ~Environment() = default;
    // The master controller's device and its driver's name ("Unknown" when
    // there is none).
    virtual qv::ID::Device ControllerDevice() = 0;
    virtual std::string DriverName(qv::ID::Device device) = 0;
    // The host's "uuid" of the master controller; empty when unknown.
    virtual std::string ControllerUuid() = 0;
    // The address the controller driver of |device| reports; "0.0.0.0"
    // when there is none.
    virtual std::string ControllerAddress(qv::ID::Device device) = 0;
    // Tells |driver| the new domain ("SET_SIP_PROXY_IP").
    virtual void TellDriver(qv::IIntercomProxy& driver, const std::string& address) = 0;
    virtual void EnableFreeswitch(bool enable) = 0;
    virtual void KillFreeswitch() = 0;
    // Removes endpoint |id| with what belongs to it.
    virtual void RemoveDevice(qv::ID::Device id) = 0;
    // The cloud trunk's realm; empty while there is none.
    virtual std::string TrunkRealm() = 0;
  };

  // Proxy type 1: FreeSWITCH, the only one supported.
  static constexpr int kFreeSwitchProxy = 1;

  SipDomain(HomeDirectory& home, Environment& environment) : home_(home), env_(environment) {}

  // The SIP domain of every endpoint.
  const std::string& Domain() const { return home_.domain; }
  const std::string& ControllerAddress() const { return master_controller_ip_; }
  const std::string& ControllerName() const { return proxy_.name; }
  const std::string& ControllerId() const { return controller_id_; }

  // Moves every endpoint to |address| and tells the drivers; only a dotted
  // IPv4 address other than the placeholders is taken.
  void SetSipProxyIP(const std::string& address);
  // The controller's own address is |address| (not a placeholder): the
  // proxy controller data are settled. False when the controller's device
  // and name are not known yet (ask again later).
  bool TakeControllerAddress(const std::string& address);
  // Settles the proxy controller data from the host's controller; false
  // while its device or name is not known.
  bool VerifyProxyController();
  // The controller's address changed to |address| while running: FreeSWITCH
  // restarts on a new controller address and the domain follows. True when
  // anything moved.
  bool OnAddressChanged(const std::string& address);

  // "GET_PROXY_SERVER" and "SET_PROXY_SERVER".
  qv::XmlNode::Ptr ProxyServer() const;
  void SetProxyServer(std::int64_t type, std::uint32_t device, std::uint32_t proxy, const std::string& name);

  // The proxy controller, as saved.
  struct ProxyController {
    int type = kFreeSwitchProxy;
    std::uint32_t deviceId = 0;
    std::uint32_t proxyId = 0;
    std::string name = "NA";
  };
  ProxyController& Proxy() { return proxy_; }
  const ProxyController& Proxy() const { return proxy_; }

 private:
  HomeDirectory& home_;
  Environment& env_;
  ProxyController proxy_;
  std::string master_controller_ip_ = "127.0.0.1";
  std::string controller_id_;
};

}  // namespace qv_videointercom
