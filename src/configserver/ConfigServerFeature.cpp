/*
 * Serves FreeSWITCH its configuration over an HTTP server that the feature builds at Start when it
 * has none, and drops at Stop. FeatureDocuments answers each request by running a keeper over
 * sources freshly taken from the feature. It also keeps a shared copy of the users that SipUserNow
 * reads without the work queue. The strict-security flag is restored, saved, read and set here.
 * Restore and each real change of the flag call DirectoryChanges::Note, and a change made by
 * command also queues a SIP module reload and a cache flush.
 */
#include "configserver/ConfigServerFeature.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "directory/DirectoryChanges.h"
#include "eventlink/event_socket_patron.h"
#include "feature/MessageParams.h"
#include "feature/StateReader.h"
#include "feature/StatusText.h"
#include "fsconfig/HttpServer.h"
#include "fsconfig/IConfigurationDocuments.h"
#include "fsconfig/acl_keeper.h"
#include "fsconfig/dialplan_keeper.h"
#include "fsconfig/gateway_keeper.h"
#include "fsconfig/profile_keeper.h"
#include "fsconfig/user_keeper.h"
#include "kestrin/Log.h"

// Log lines keep the agent's fixed texts, prefix included ("IntercomAgent::"
// and the operation), which operators' tools match.

namespace qv_videointercom {
namespace {

// What the server asks for, answered on the agent's work queue.
class FeatureDocuments : public IConfigurationDocuments {
 public:
  // Holds references only, so the feature and the context must outlive these documents.
  FeatureDocuments(const ConfigServerFeature& feature, AgentContext& context)
      : feature_(feature), context_(context) {}

  std::string SofiaConfig() override { return profile_keeper(feature_.document_sources()).grab_all(); }
  std::string SipUser(const std::string& aor) override {
    const DocumentSources sources = feature_.document_sources();
    // The reply is built from live sources before the copy is checked, so it never depends on the
    // copy's state.
    std::string answer = user_keeper(sources).grab_all(aor);
    // The copy the server answers from on its own thread, made again at the
    // first lookup after a change: changes come in bursts, lookups in floods.
    // Only this queue sets it; made outside the lock, one copy at a time.
    bool stale = false;
    {
      std::lock_guard<std::mutex> lock(users_mutex_);
      // A copy that could not be made is not made again until something changes.
      stale = !users_ || users_->changed_since();
      // Dropping the old copy before the rebuild makes SipUserNow answer nullopt meanwhile, rather
      // than read users that have changed.
      if (stale) users_.reset();
    }
    if (stale) {
      // The copy is built without the lock held, so SipUserNow on the server's thread is not
      // blocked while the copy is made.
      auto fresh = std::make_shared<const UserCopy>(sources);
      std::lock_guard<std::mutex> lock(users_mutex_);
      users_ = std::move(fresh);
    }
    return answer;
  }
  std::optional<std::string> SipUserNow(const std::string& aor) override {
    std::shared_ptr<const UserCopy> users;
    {
      std::lock_guard<std::mutex> lock(users_mutex_);
      // Only the pointer is taken under the lock; the shared_ptr keeps this copy alive even if
      // SipUserNow on the queue replaces users_ meanwhile.
      users = users_;
    }
    // A missing copy and one that reports itself out of date both give nullopt.
    if (!users || users->out_of_date()) return std::nullopt;
    return users->grab_all(aor);
  }
  std::string Gateways(const std::string& profile) override {
    return feature_.getGateways(profile)->OuterXml();
  }
  void DoorStationSnapshot(const std::string& fromAor,
                           std::function<void(const std::string&)> ready) override {
    context_.board.door_snapshot(fromAor, std::move(ready));
  }
  std::string Dialplan(const FormFields& fields, const std::string& snapshotUrl) override {
    return dialplan_keeper(feature_.document_sources(), fields, snapshotUrl).grab_all();
  }
  std::function<std::string()> PrepareAcl() override {
    // The keeper copies its inputs here, on the work queue; the job runs on a
    // thread of its own and may block on name resolution.
    auto keeper = std::make_shared<acl_keeper>(feature_.acl_sources());
    // The lambda holds the keeper by shared_ptr, so the keeper lives for as long as the returned
    // function does.
    return [keeper] { return keeper->grab_all(); };
  }
  void SetSipProxyIP(const std::string& address) override { context_.board.set_sip_domain(address); }

 private:
  const ConfigServerFeature& feature_;
  AgentContext& context_;
  std::mutex users_mutex_;
  // Guarded by users_mutex_; being const, a copy is never changed after it is published, only
  // replaced.
  std::shared_ptr<const UserCopy> users_;
};

}  // namespace

ConfigServerFeature::ConfigServerFeature(AgentContext& context) : context_(context) {}

ConfigServerFeature::~ConfigServerFeature() = default;

void ConfigServerFeature::RegisterCommands() {
  // GET_STRICT is registered as a request with an XML reply, SET_STRICT as a command without one.
  context_.Request("GET_STRICT", this, &ConfigServerFeature::OnReqGetStrict);
  context_.Command("SET_STRICT", this, &ConfigServerFeature::OnCmdSetStrict);
}

void ConfigServerFeature::Restore(const qv::XmlNode& state, StateReader& read) {
  // A state with no such element keeps the current value, false on a fresh feature. Note is called
  // either way, so copies made before the restore go out of date.
  if (state.ChildExists("use_strict_security")) read.Bool("use_strict_security", use_strict_security_);
  DirectoryChanges::Note();
}

void ConfigServerFeature::Save(qv::XmlNode& state) const {
  state.AddChild("use_strict_security", use_strict_security_);
}

void ConfigServerFeature::Start() {
  if (!http_server_) {
    const qv::ConfigManager& config = context_.Settings();
    const int port = config.GetInt("http_port");
    // The range is checked before the cast to 16 bits: a port of 70000 is logged and leaves no
    // server, so FreeSWITCH gets nothing, while 0 passes.
    if (port < 0 || port > 65535) {
      LOG4CPLUS_ERROR(Log(), "IntercomAgent::start_http_server_: http_port \""
                                 << config.Get("http_port")
                                 << "\" is not a TCP port; FreeSWITCH gets no configuration");
      return;
    }
    // The documents are made before the server that is given them, and are dropped with it at
    // Stop.
    documents_ = std::make_shared<FeatureDocuments>(*this, context_);
    http_server_ = HttpServer::Create(documents_, context_.Queue(), context_.Clock(),
                                      {static_cast<std::uint16_t>(port), config.Get("http_allow")});
  }
  // Reached on each Start, whether the server was just built or survived from before.
  http_server_->start();
  context_.board.warm_snapshots();
}

void ConfigServerFeature::Stop() {
  // The server is stopped before the pointers are cleared, so it no longer answers from the
  // documents once they are dropped.
  if (http_server_) http_server_->stop();
  http_server_.reset();
  documents_.reset();
}

void ConfigServerFeature::Status(qv::XmlNode& status) const {
  auto node = status.AddChild("configuration_server");
  // Reported as not running when no server exists, as before the first Start or after Stop.
  node->SetAttribute("running", Flag(http_server_ && http_server_->running()));
  // It starts, and the endpoints are made, once there is an address.
  const std::string waiting = context_.board.waiting_for();
  // Set even without a server, so a status taken before start still shows what it is waiting for.
  if (!waiting.empty()) node->SetAttribute("waiting_for", waiting);
  if (!http_server_) return;
  node->SetAttribute("port", std::to_string(http_server_->port()));
  const HttpServer::Counters counters = http_server_->counters();
  node->SetAttribute("answered", std::to_string(counters.answered));
  node->SetAttribute("errors", std::to_string(counters.errors));
  node->SetAttribute("refused", std::to_string(counters.refused));
  // One child for each refused peer in the counters, in the order they are given.
  for (const std::string& peer : counters.refused_peers) node->AddChild("refused_peer", peer);
}

DocumentSources ConfigServerFeature::document_sources() const {
  // Lists are taken from the home directory and the rest from the board and settings at call time,
  // so each call is a new snapshot.
  const HomeDirectory& home = context_.home;
  DocumentSources sources(home.devices, home.exdevices, home.groups);
  sources.proxyAddress = home.domain;
  sources.strictSecurity = use_strict_security_;
  sources.controllerId = context_.board.controller_id();
  sources.commserver = context_.board.commserver();
  sources.settings = DocumentSettings::From(context_.Settings());
  // Captures the context by reference and asks the board only when a keeper calls it, so the
  // context must outlive the sources.
  sources.trunkGateways = [&context = context_] { return context.board.trunk_gateways(); };
  return sources;
}

AclSources ConfigServerFeature::acl_sources() const {
  AclSources sources;
  sources.commserver = context_.board.commserver();
  sources.trunkSipHost = context_.board.trunk_sip_host();
  sources.overrideGatewayFile = DocumentSettings::From(context_.Settings()).overrideGatewayFile;
  return sources;
}

qv::XmlNode::Ptr ConfigServerFeature::getGateways(const std::string& profile) const {
  return gateway_keeper(document_sources()).grab_all(profile);
}

qv::XmlNode::Ptr ConfigServerFeature::OnReqGetStrict(const qv::ICmdMessage&) {
  auto reply = qv::CreateXmlNode("use_strict_security");
  reply->AddChild("value", use_strict_security_);
  return reply;
}

void ConfigServerFeature::OnCmdSetStrict(const qv::ICmdMessage& message) {
  // BoolParam gives nullopt for a missing or non-boolean parameter; the flag then stays as it was.
  const std::optional<bool> strict = BoolParam(message, "use_strict_security");
  if (!strict) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::OnCmdSetStrict - use_strict_security is missing or not a boolean");
    return;
  }
  // Setting the value already in force queues nothing and notes no change.
  if (*strict == use_strict_security_) return;
  use_strict_security_ = *strict;
  DirectoryChanges::Note();
  // FreeSWITCH reloads its SIP module and forgets the documents that read the flag.
  context_.link.queue_command("reload mod_sofia");
  context_.link.queue_command("xml_flush_cache");
}

}  // namespace qv_videointercom
