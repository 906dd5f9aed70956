// The command table and the small handlers that belong to the agent itself.

#include "agent/IntercomAgent.h"
#include "agent/Log.h"
#include "eventlink/event_socket_patron.h"

namespace qv_videointercom {
namespace {

using ReplyHandler = IIntercomAgent::Reply (IntercomAgent::*)(const qv::ICmdMessage&);

}  // namespace

void IntercomAgent::RegisterCommands() {
  QVBaseAgentDriver::RegisterCommands();
  auto ui = [this](const char* name, ReplyHandler handler) {
    RegisterUICmd(name, [this, handler](const qv::ICmdMessage& message) { return (this->*handler)(message); });
  };
  auto cmd = [this](const char* name, void (IntercomAgent::*handler)(const qv::ICmdMessage&)) {
    RegisterCmd1(name, [this, handler](const qv::ICmdMessage& message) { (this->*handler)(message); });
  };
  // A command whose handler builds a reply that nobody reads.
  auto cmd_reply_dropped = [this](const char* name, ReplyHandler handler) {
    RegisterCmd1(name, [this, handler](const qv::ICmdMessage& message) { (this->*handler)(message); });
  };
  (void)cmd_reply_dropped;

  ui("GET_PROXY_SERVER", &IntercomAgent::OnReqGetProxyServer);
  cmd("SET_PROXY_SERVER", &IntercomAgent::OnCmdSetProxyServer);
  ui("GET_TIMEOUT", &IntercomAgent::OnReqGetTimeout);
  ui("GET_STRICT", &IntercomAgent::OnReqGetStrict);
  cmd("SET_STRICT", &IntercomAgent::OnCmdSetStrict);
  ui("getSipProxyIP", &IntercomAgent::OnReqGetSipProxyIP);
  ui("setSipProxyIP", &IntercomAgent::OnReqSetSipProxyIP);
  ui("applySIPProxyChanges", &IntercomAgent::OnReqApplySIPProxyChanges);
}

IIntercomAgent::Reply IntercomAgent::OnReqGetStrict(const qv::ICmdMessage&) {
  auto reply = qv::CreateXmlNode("use_strict_security");
  reply->AddChild("value", use_strict_security_);
  return reply;
}

void IntercomAgent::OnCmdSetStrict(const qv::ICmdMessage& message) {
  bool strict = message.GetParamBool("use_strict_security");
  if (strict == use_strict_security_) return;
  use_strict_security_ = strict;
  // FreeSWITCH reloads its SIP module and forgets the documents that read the flag.
  event_socket_patron_->queue_command("reload mod_sofia");
  event_socket_patron_->queue_command("xml_flush_cache");
}

}  // namespace qv_videointercom
