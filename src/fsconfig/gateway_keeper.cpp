/*
 * Serves the gateways of one SIP profile as a directory document, built from a snapshot of
 * DocumentSources that the constructor takes. The cloud trunk comes from the trunk source callable
 * on "external". Residence gateways are built on "commserver" in Server mode. Every other request
 * gets the not-found document.
 */
#include "fsconfig/gateway_keeper.h"

#include "fsconfig/HttpServer.h"
#include "fsxml/Directory.h"
#include "fsxml/Document.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

gateway_keeper::gateway_keeper(const DocumentSources& sources)
    : proxy_address_(sources.proxyAddress),
      strict_security_(sources.strictSecurity),
      mode_(sources.commserver.mode),
      controllers_(sources.commserver.controllers),
      trunk_(sources.trunkGateways) {}

qv::XmlNode::Ptr gateway_keeper::grab_all(const std::string& profile) const {
  LOG4CPLUS_DEBUG(Log(), "gateway_keeper::grab_all: Profile: " << profile);
  if (profile == "external") {
    // An unset trunk source and one that yields no node both give not-found.
    qv::XmlNode::Ptr trunk = trunk_ ? trunk_() : nullptr;
    if (!trunk) return fsxml::NotFoundDocument();
    LOG4CPLUS_TRACE(Log(), "gateway_keeper::grab_all: Profile=external result: "
                               << PrintableText(RedactSecrets(trunk->OuterXml())));
    return trunk;
  }
  if (profile == "commserver" && mode_ == Server) return residence_gateways_();
  return fsxml::NotFoundDocument();
}

qv::XmlNode::Ptr gateway_keeper::residence_gateways_() const {
  // One gateway per residence, named like the residence: the dialplan's
  // residence legs dial "sofia/gateway/<name>/<group>".
  fsxml::Directory directory(proxy_address_);
  for (const ResidenceController& controller : controllers_) {
    const std::string& address = controller.GetAddress();
    fsxml::Gateway::Ptr gateway = directory.AddUser(controller.GetName())->AddGateway(controller.GetName());
    gateway->SetText("realm", address);
    gateway->SetBool("caller-id-in-from", true);
    gateway->SetBool("register", false);
    gateway->SetText("context", "default");
    // The proxy port follows the security mode: 5083 for TLS, otherwise 5082, matching the
    // commserver profile's ports.
    gateway->SetText("proxy", address + (strict_security_ ? ":5083" : ":5082"));
    if (strict_security_) gateway->SetText("register-transport", "tls");
  }
  return directory.ToXml();
}

}  // namespace qv_videointercom
