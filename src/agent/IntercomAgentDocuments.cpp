// What the FreeSWITCH documents are made from: the one place the keepers'
// sources are read from the agent.

#include "agent/IntercomAgent.h"
#include "kestrin/Kestrin.h"
#include "remote/CommserverManager.h"

namespace qv_videointercom {

DocumentSources IntercomAgent::document_sources() const {
  DocumentSources sources(sip_devices(), external_devices(), groups());
  sources.proxyAddress = GetSipProxyIP();
  sources.strictSecurity = use_strict_security();
  sources.controllerId = controller_id();
  sources.commserver = CommserverView::Of(*commserver_manager_);
  sources.settings = DocumentSettings::From(qv::GetKestrin().GetConfigManager());
  sources.trunkGateways = [this] { return trunk_gateways_(); };
  return sources;
}

AclSources IntercomAgent::acl_sources() const {
  AclSources sources;
  sources.commserver = CommserverView::Of(*commserver_manager_);
  sources.trunkSipHost = trunk_sip_host();
  sources.overrideGatewayFile =
      DocumentSettings::From(qv::GetKestrin().GetConfigManager()).overrideGatewayFile;
  return sources;
}

}  // namespace qv_videointercom
