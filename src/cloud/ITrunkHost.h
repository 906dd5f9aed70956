#pragma once
// What the cloud trunk needs from the agent that owns it: host timers, the
// "GATEWAY_REGISTERED" variable, the user interfaces, the gateway-status
// metric, FreeSWITCH api commands, and the controller's identity and
// settings. The agent implements it in a few forwarding lines.

#include <string>

#include "kestrin/Api.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class ITrunkHost {
 public:
  virtual ~ITrunkHost() = default;

  // A host timer; |unit| is a qv::TimerUnit code. Returns a non-zero id.
  virtual qv::ID::Timer AddTimer(std::uint32_t interval, int unit, bool repeat) = 0;
  // Stops the timer and sets |id| to 0.
  virtual void KillTimer(qv::ID::Timer& id) = 0;
  // The host variable "GATEWAY_REGISTERED".
  virtual void SetGatewayRegistered(bool registered) = 0;
  virtual void SendDataToUI(const qv::XmlNode::Ptr& node) = 0;
  virtual void RecordGWStatusMetric(const std::string& status) = 0;
  // Queues an api command (without the "api " prefix) for FreeSWITCH.
  virtual void QueueApiCommand(const std::string& command) = 0;
  // The cloud SIP server ("host:port") became the intercoms' proxy realm.
  virtual void UpdateRealm(const std::string& sipServer) = 0;
  // The first credentials are here: a FreeSWITCH that runs without the
  // trunk's gateway (it asked before they came) is to fetch it.
  virtual void OfferGateway() = 0;
  virtual std::string CommonName() const = 0;
  // The setting "override_gateway_file".
  virtual std::string OverrideGatewayFile() const = 0;
};

}  // namespace qv_videointercom
