/*
 * Turns comm-server events and their list into XML and back. The list skips null and same-named
 * events, and loading rebuilds it so that NextId stays above every id read.
 */
#include "commserver/CommServerEvent.h"
#include "directory/NamedList.h"

#include <algorithm>
#include <cstdio>

namespace qv_videointercom {

qv::XmlNode::Ptr CommServerEvent::ToXml() const {
  auto node = qv::CreateXmlNode("event");
  // Sixteen bytes hold the decimal text of any int, sign included.
  char id[16];
  std::snprintf(id, sizeof id, "%d", static_cast<int>(id_));
  node->SetAttribute("id", id);
  node->AddChild("name", name_);
  return node;
}

CommServerEvent::Ptr CommServerEventList::FindByName(const std::string& name) const {
  return qv_videointercom::FindByName(events_, name);
}

void CommServerEventList::Add(const CommServerEvent::Ptr& event) {
  // A null event, or a name already listed, leaves the list unchanged, so the first of two
  // same-named entries wins.
  if (!event || FindByName(event->GetName())) return;
  events_.push_back(event);
}

bool CommServerEventList::RemoveByName(const std::string& name) {
  return qv_videointercom::RemoveByName(events_, name);
}

void CommServerEventList::LoadFromXml(const qv::XmlNode::Ptr& node) {
  events_.clear();
  last_id_ = kFirstLastId;
  if (!node) return;
  for (const auto& child : node->GetChildren()) {
    auto id = static_cast<std::uint32_t>(child->GetAttributeNumber("id"));
    Add(std::make_shared<CommServerEvent>(id, child->GetChildData("name")));
    // Raised even when Add skipped a duplicate. Ids 500003 then 500001 leave 500003, so NextId
    // gives 500004; ids below 500000 leave 500000.
    last_id_ = std::max(last_id_, id);
  }
}

qv::XmlNode::Ptr CommServerEventList::ToXml() const {
  auto node = qv::CreateXmlNode("events");
  for (const auto& event : events_) node->AddChild(event->ToXml());
  return node;
}

}  // namespace qv_videointercom
