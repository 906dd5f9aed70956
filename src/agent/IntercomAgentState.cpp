// The persisted state document and its restoration.

#include "agent/IntercomAgent.h"
#include "agent/Log.h"
#include "kestrin/System.h"

namespace qv_videointercom {

qv::XmlNode::Ptr IntercomAgent::GetPersistState(qv::ItemFilterFlags) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::GetPersistState");
  return on_queue_([this] {
    auto state = qv::CreateXmlNode("intercom_agent");
    state->AddChild("version", qv::version::major() + "." + qv::version::minor() + "." + qv::version::build() +
                                   "." + qv::version::revision());
    state->AddChild("nextGroupId", groups_.NextGroupId());
    state->AddChild("popup_timeout", popup_timeout_);
    state->AddChild("proxy_type", proxy_type_);
    state->AddChild("proxy_ctlr_name", proxy_ctlr_name_);
    state->AddChild("proxy_ctlr_devid", proxy_ctlr_devid_);
    state->AddChild("proxy_ctlr_prxid", proxy_ctlr_prxid_);
    state->AddChild("snapshot_uploader_enabled", snapshot_uploader_enabled_);
    state->AddChild("use_strict_security", use_strict_security_);
    return state;
  });
}

void IntercomAgent::restore_state_(qv::XmlNode::Ptr state) {
  if (!state) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::restore_state_ Cant restore the peristent state");
    return;
  }
  // Group id 0 is the "All" pseudo-group: a missing counter keeps its default.
  if (int next = state->GetChildDataNumber("nextGroupId"); next > 0) groups_.SetNextGroupId(next);
  popup_timeout_ = state->GetChildDataNumber("popup_timeout");
  legacy_comsrv_enabled_ = state->GetChildDataBool("comsrv_enabled");
  snapshot_uploader_enabled_ = state->GetChildDataBool("snapshot_uploader_enabled");
  legacy_comsrv_ipaddr_ = state->GetChildData("comsrv_ipaddr");
  proxy_ctlr_name_ = state->GetChildData("proxy_ctlr_name");
  proxy_ctlr_devid_ = state->GetChildDataUInt("proxy_ctlr_devid");
  proxy_ctlr_prxid_ = state->GetChildDataUInt("proxy_ctlr_prxid");
  proxy_type_ = state->GetChildDataNumber("proxy_type");
  if (state->ChildExists("use_strict_security")) use_strict_security_ = state->GetChildDataBool("use_strict_security");
}

}  // namespace qv_videointercom
