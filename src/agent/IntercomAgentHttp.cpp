// The configuration server's side of the agent: starting and stopping it and
// the documents it hands out.

#include <cstdint>

#include "agent/IntercomAgent.h"
#include "agent/SnapshotCommands.h"
#include "agent/TrunkCommands.h"
#include "fsconfig/HttpServer.h"
#include "fsconfig/IConfigurationDocuments.h"
#include "fsconfig/acl_keeper.h"
#include "fsconfig/dialplan_keeper.h"
#include "fsconfig/gateway_keeper.h"
#include "fsconfig/profile_keeper.h"
#include "fsconfig/user_keeper.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// What the server asks for, answered on the agent's work queue.
class AgentDocuments : public IConfigurationDocuments {
 public:
  // Holds references only: the agent and its snapshot commands must outlive this object, which
  // stop_http_server_ releases together with the server.
  AgentDocuments(IntercomAgent& agent, SnapshotCommands& snapshots) : agent_(agent), snapshots_(snapshots) {}

  // Each call builds a fresh keeper over the agent's current document sources, so no keeper state
  // carries over between requests.
  std::string SofiaConfig() override { return profile_keeper(agent_.document_sources()).grab_all(); }
  std::string SipUser(const std::string& aor) override {
    return user_keeper(agent_.document_sources()).grab_all(aor);
  }
  std::string Gateways(const std::string& profile) override {
    // Delegates to the agent's getGateways and serialises the node with OuterXml.
    return agent_.getGateways(profile)->OuterXml();
  }
  void DoorStationSnapshot(const std::string& fromAor,
                           std::function<void(const std::string&)> ready) override {
    // Asynchronous: the snapshot arrives later through ready, which is moved on to the snapshot
    // commands.
    snapshots_.DoorStationSnapshot(fromAor, std::move(ready));
  }
  std::string Dialplan(const FormFields& fields, const std::string& snapshotUrl) override {
    return dialplan_keeper(agent_.document_sources(), fields, snapshotUrl).grab_all();
  }
  std::function<std::string()> PrepareAcl() override {
    // The keeper copies its inputs here, on the work queue; the job runs on a
    // thread of its own and may block on name resolution.
    auto keeper = std::make_shared<acl_keeper>(agent_.acl_sources());
    // The returned function shares ownership of the keeper, so the keeper stays alive however long
    // the job runs after this call returns.
    return [keeper] { return keeper->grab_all(); };
  }
  void SetSipProxyIP(const std::string& address) override { agent_.SetSipProxyIP(address); }

 private:
  IntercomAgent& agent_;
  SnapshotCommands& snapshots_;
};

}  // namespace

void IntercomAgent::start_http_server_() {
  // The server and its documents are built only once; later calls restart the existing server.
  if (!http_server_) {
    qv::Kestrin& host = qv::GetKestrin();
    const qv::ConfigManager& config = host.GetConfigManager();
    const int port = config.GetInt("http_port");
    // The value must fit a 16-bit TCP port before the cast below; for example 70000 or -1 is
    // logged and nothing is started.
    if (port < 0 || port > 65535) {
      LOG4CPLUS_ERROR(Log(), "IntercomAgent::start_http_server_: http_port \""
                                 << config.Get("http_port")
                                 << "\" is not a TCP port; FreeSWITCH gets no configuration");
      return;
    }
    http_documents_ = std::make_shared<AgentDocuments>(*this, *snapshots_);
    // The server gets the agent's own work queue, looked up by device id, the host clock, the port
    // and the http_allow setting.
    http_server_ = HttpServer::Create(http_documents_, host.GetQueue(GetDeviceId()), host.GetClock(),
                                      {static_cast<std::uint16_t>(port), config.Get("http_allow")});
  }
  http_server_->start();
  // Warm runs after every start, restarts of an existing server included.
  snapshots_->Warm();
}

void IntercomAgent::stop_http_server_() {
  // The server is stopped before it is released, and it is dropped before the documents it was
  // handed.
  if (http_server_) http_server_->stop();
  http_server_.reset();
  http_documents_.reset();
}

qv::XmlNode::Ptr IntercomAgent::getGateways(const std::string& profile) const {
  return gateway_keeper(document_sources()).grab_all(profile);
}

qv::XmlNode::Ptr IntercomAgent::trunk_gateways_() const {
  return trunk_->GatewaysDocument();
}

}  // namespace qv_videointercom
