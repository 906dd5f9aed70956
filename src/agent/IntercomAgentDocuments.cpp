// What the FreeSWITCH documents are made from.

#include "agent/IntercomAgent.h"
#include "remote/CommserverManager.h"

namespace qv_videointercom {

DocumentSources IntercomAgent::document_sources() const {
  return DocumentSources(*this, *commserver_manager_);
}

AclSources IntercomAgent::acl_sources() const {
  return AclSources(*this, *commserver_manager_);
}

}  // namespace qv_videointercom
