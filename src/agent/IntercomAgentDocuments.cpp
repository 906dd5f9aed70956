// What the FreeSWITCH documents are made from: the one place the keepers'
// sources are read from the agent.

#include "agent/IntercomAgent.h"
#include "commserver/CommserverManager.h"
#include "kestrin/Kestrin.h"

namespace qv_videointercom {

DocumentSources IntercomAgent::document_sources() const {
  DocumentSources sources(sip_devices(), external_devices(), groups());
  sources.proxyAddress = GetSipProxyIP();
  sources.strictSecurity = use_strict_security();
  sources.controllerId = controller_id();
  sources.commserver = commserver_manager_->View();
  sources.settings = DocumentSettings::From(qv::GetKestrin().GetConfigManager());
  sources.trunkGateways = [this] { return trunk_gateways_(); };
  return sources;
}

AclSources IntercomAgent::acl_sources() const {
  AclSources sources;
  sources.commserver = commserver_manager_->View();
  sources.trunkSipHost = trunk_sip_host();
  sources.overrideGatewayFile =
      DocumentSettings::From(qv::GetKestrin().GetConfigManager()).overrideGatewayFile;
  return sources;
}

}  // namespace qv_videointercom
