#pragma once
// The configuration server as a feature of the agent: the HTTP server
// FreeSWITCH fetches its documents from, what the documents are made of,
// the strict-security switch the profiles read ("GET_STRICT",
// "SET_STRICT"), and its status.

#include <memory>

#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"
#include "fsconfig/DocumentSources.h"

namespace qv_videointercom {

class HttpServer;
class IConfigurationDocuments;

class ConfigServerFeature : public AgentFeature {
 public:
  explicit ConfigServerFeature(AgentContext& context);
  ~ConfigServerFeature() override;

  void RegisterCommands() override;
  void Restore(const qv::XmlNode& state, StateReader& read) override;
  void Save(qv::XmlNode& state) const override;
  void Start() override;
  void Stop() override;
  void Status(qv::XmlNode& status) const override;

  // What the keepers read: document_sources() on the work queue only,
  // acl_sources() (copies of guarded state) on any thread.
  DocumentSources document_sources() const;
  AclSources acl_sources() const;
  // The gateways of SIP profile |profile|: a directory document, or the
  // not-found document. On the work queue.
  qv::XmlNode::Ptr getGateways(const std::string& profile) const;
  // Null before the server first starts and after Stop.
  const std::shared_ptr<HttpServer>& http_server() const { return http_server_; }

 private:
  qv::XmlNode::Ptr OnReqGetStrict(const qv::ICmdMessage& message);
  void OnCmdSetStrict(const qv::ICmdMessage& message);

  AgentContext& context_;
  bool use_strict_security_ = false;
  std::shared_ptr<IConfigurationDocuments> documents_;
  std::shared_ptr<HttpServer> http_server_;
};

}  // namespace qv_videointercom
