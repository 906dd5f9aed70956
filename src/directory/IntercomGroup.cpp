/*
 * Implements member handling and the XML document of an intercom group, whose members are device
 * copies held by shared pointer. Ring types map to and from text here, and any unknown value or
 * text falls back to ring-all. Document writes the id, the name, the name@domain address, the
 * ring-type text and one user document per member, in member order.
 */
#include "directory/IntercomGroup.h"

#include <algorithm>

namespace qv_videointercom {

const char* RingTypeText(int ringType) {
  return ringType == kHunt ? "HUNT" : "RING_ALL";
}

int RingTypeFromText(const std::string& text) {
  return text == "HUNT" ? kHunt : kRingAll;
}

IntercomGroup::IntercomGroup(int id, std::string name, std::string domain)
    : name_(std::move(name)), id_(id), domain_(std::move(domain)) {}

bool IntercomGroup::HasMember(qv::ID::Device id) const {
  return std::any_of(members_.begin(), members_.end(), [id](const auto& m) { return m->Id() == id; });
}

// Erase-remove drops every match in one pass. The size difference also counts duplicates: 3
// members before and 1 after returns 2, and 0 means the id was absent.
std::size_t IntercomGroup::RemoveMember(qv::ID::Device id) {
  const auto before = members_.size();
  members_.erase(
      std::remove_if(members_.begin(), members_.end(), [id](const auto& m) { return m->Id() == id; }),
      members_.end());
  return before - members_.size();
}

std::vector<qv::ID::Device> IntercomGroup::MemberIds() const {
  std::vector<qv::ID::Device> ids;
  for (const auto& member : members_) ids.push_back(member->Id());
  return ids;
}

qv::XmlNode::Ptr IntercomGroup::Document() const {
  auto node = qv::CreateXmlNode("group");
  node->AddChild("groupId", id_);
  node->AddChild("name", name_);
  node->AddChild("sipAOR", SipAor());
  node->AddChild("ringType", RingTypeText(ring_type_));
  auto devices = node->AddChild("devices");
  // UserDocument is non-const on the member. Writing the document can therefore first refresh each
  // member's stored SIP user, key and password.
  for (const auto& member : members_) devices->AddChild(member->UserDocument());
  return node;
}

}  // namespace qv_videointercom
