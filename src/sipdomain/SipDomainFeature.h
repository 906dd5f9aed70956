#pragma once
// The SIP domain as a feature of the agent: its commands ("GET_PROXY_SERVER",
// "SET_PROXY_SERVER", "setSipProxyIP", "applySIPProxyChanges"), the wait for
// the controller's address at start-up, the host's address changes, and the
// proxy controller in the saved state.

#include <memory>
#include <string>

#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"
#include "sipdomain/SipDomain.h"

namespace qv_videointercom {

class SipDomainFeature : public AgentFeature, private SipDomain::Environment {
 public:
  // How often the agent looks again for an IPv4 address while it has none.
  static constexpr int kAddressRetrySeconds = 30;
  static constexpr int kNameRetrySeconds = 60;

  explicit SipDomainFeature(AgentContext& context);

  void Initialize() override;
  void RegisterCommands() override;
  void Restore(const qv::XmlNode& state, StateReader& read) override;
  void Save(qv::XmlNode& state) const override;
  bool Prepare() override;
  void Stop() override;
  bool OnTimer(qv::ID::Timer id) override;
  void OnSystemEvent(qv::KESTRIN_EVENT event, const qv::SystemEventData& data) override;

 private:
  // SipDomain::Environment
  qv::ID::Device ControllerDevice() override;
  std::string DriverName(qv::ID::Device device) override;
  std::string ControllerUuid() override;
  std::string ControllerAddress(qv::ID::Device device) override;
  void TellDriver(qv::IIntercomProxy& driver, const std::string& address) override;
  void EnableFreeswitch(bool enable) override;
  void KillFreeswitch() override;
  void RemoveDevice(qv::ID::Device id) override;
  std::string TrunkRealm() override;

  void verify_proxy_controller_();
  void update_realm_(const std::string& realm);

  AgentContext& context_;
  SipDomain domain_;
  bool has_address_ = false;
  qv::ID::Timer address_retry_timer_ = 0;
  qv::ID::Timer name_retry_timer_ = 0;
};

}  // namespace qv_videointercom
