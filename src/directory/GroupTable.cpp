/*
 * Keeps the call groups in a vector sorted by id, so id lookups, inserts and deletes use binary
 * search through IdBelow, while name lookups scan in order. New ids come from next_group_id_,
 * which only ever rises: Create, Reserve, SetNextGroupId and Load all raise it. NameAvailable
 * decides which names are allowed. Member edits look devices up in the SipDeviceList and add them
 * through AddCopyOf. Documents are parsed into ids before any group is touched, so a document that
 * fails to parse changes nothing.
 */
#include "directory/GroupTable.h"

#include <algorithm>
#include <climits>

#include "directory/SipIdentity.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// The comparator for lower_bound: true while the group's id is below |id|, so the search lands on
// the first group whose id is at least |id|. It only works while groups_ stays sorted ascending.
bool IdBelow(const IntercomGroup::Ptr& group, int id) {
  return group->Id() < id;
}

}  // namespace

// The last group holds the highest id. Example: with groups 3 and 7, SetNextGroupId(5) gives 8 and
// SetNextGroupId(0) also gives 8.
void GroupTable::SetNextGroupId(int id) {
  next_group_id_ = std::max(id, 1);
  if (!groups_.empty()) next_group_id_ = std::max(next_group_id_, groups_.back()->Id() + 1);
}

void GroupTable::Reserve(const std::set<std::string>& names, int highestId) {
  // The set replaces any earlier reservation rather than adding to it.
  reserved_names_ = names;
  // The bounds keep highestId + 1 from overflowing, and only raise the counter. Example: next 5
  // and highestId 12 give 13; highestId 0 leaves 5.
  if (highestId > 0 && highestId < INT_MAX) next_group_id_ = std::max(next_group_id_, highestId + 1);
}

IntercomGroup::Ptr GroupTable::Find(int id) const {
  auto it = std::lower_bound(groups_.begin(), groups_.end(), id, IdBelow);
  // lower_bound may land on a larger id when |id| is absent, hence the equality check before
  // returning.
  return it != groups_.end() && (*it)->Id() == id ? *it : nullptr;
}

IntercomGroup::Ptr GroupTable::FindByName(const std::string& name) const {
  for (const auto& group : groups_) {
    if (group->Name() == name) return group;
  }
  return nullptr;
}

void GroupTable::Insert(const IntercomGroup::Ptr& group) {
  // Inserting before the first group whose id is not below the new one keeps the vector sorted for
  // Find and Delete.
  groups_.insert(std::lower_bound(groups_.begin(), groups_.end(), group->Id(), IdBelow), group);
}

// |renamed| lets a group keep or re-case its own name on rename: a holder that is the renamed
// group itself is no clash. A reserved name is refused even when no stored group has it yet.
bool GroupTable::NameAvailable(const std::string& name, const IntercomGroup* renamed) const {
  if (name == kAllGroupName) {
    LOG4CPLUS_WARN(Log(), "GroupTable: Cannot create a group named ALL");
    return false;
  }
  if (name.empty()) {
    LOG4CPLUS_WARN(Log(), "GroupTable: Cannot create a group without a name");
    return false;
  }
  const IntercomGroup::Ptr holder = FindByName(name);
  if ((holder && holder.get() != renamed) || reserved_names_.count(name)) {
    LOG4CPLUS_WARN(Log(), "GroupTable: Group with name: " << name << " already exists");
    return false;
  }
  return true;
}

IntercomGroup::Ptr GroupTable::Create(const std::string& name, const std::string& domain) {
  if (!NameAvailable(name)) return nullptr;
  // INT_MAX is never handed out, so the post-increment below cannot overflow; on refusal the
  // counter is unchanged.
  if (next_group_id_ == INT_MAX) {
    LOG4CPLUS_ERROR(Log(), "GroupTable: No group id left for " << name);
    return nullptr;
  }
  // Delete never lowers the counter, so a deleted group's id is not given out again.
  auto group = std::make_shared<IntercomGroup>(next_group_id_++, name, domain);
  Insert(group);
  return group;
}

bool GroupTable::Rename(int id, const std::string& name) {
  IntercomGroup::Ptr group = Find(id);
  if (!group || !NameAvailable(name, group.get())) return false;
  group->SetName(name);
  return true;
}

IntercomGroup::Ptr GroupTable::Copy(int sourceId, const std::string& name, const std::string& domain,
                                    const SipDeviceList& devices) {
  // With |sourceId| 0 the copy starts from every SIP device; otherwise the source's members
  // replace that list.
  std::vector<SharedSipDevice> originals = devices.Devices();
  if (sourceId != 0) {
    IntercomGroup::Ptr source = Find(sourceId);
    if (!source) {
      LOG4CPLUS_WARN(Log(), "GroupTable::Copy - No group " << sourceId << " to copy");
      return nullptr;
    }
    originals = source->Members();
  }
  // Created only after the source is found, so a missing source uses up no id and adds no group.
  IntercomGroup::Ptr group = Create(name, domain);
  if (!group) return nullptr;
  for (const auto& device : originals) group->AddCopyOf(*device);
  return group;
}

bool GroupTable::Delete(int id) {
  auto it = std::lower_bound(groups_.begin(), groups_.end(), id, IdBelow);
  if (it == groups_.end() || (*it)->Id() != id) {
    LOG4CPLUS_WARN(Log(), "GroupTable::Delete - Could not find groupId: " << id << " to delete");
    return false;
  }
  (*it)->ClearMembers();
  groups_.erase(it);
  return true;
}

GroupTable::MemberAdd GroupTable::AddMember(const std::string& groupName, qv::ID::Device id,
                                            const SipDeviceList& devices) {
  // "All" maps to null, so adding to the pseudo group fails instead of searching the stored
  // groups.
  IntercomGroup::Ptr group = groupName == kAllGroupName ? nullptr : FindByName(groupName);
  SharedSipDevice device = devices.FindById(id);
  if (!group || !device) return MemberAdd::kFailed;
  if (group->HasMember(id)) return MemberAdd::kAlreadyMember;
  group->AddCopyOf(*device);
  return MemberAdd::kAdded;
}

bool GroupTable::RemoveMember(const std::string& groupName, qv::ID::Device id) {
  IntercomGroup::Ptr group = groupName == kAllGroupName ? nullptr : FindByName(groupName);
  if (!group) return false;
  group->RemoveMember(id);
  return true;
}

void GroupTable::RemoveFromAllGroups(qv::ID::Device id) {
  for (const auto& group : groups_) group->RemoveMember(id);
}

std::optional<std::vector<qv::ID::Device>> GroupTable::ParseIds(const std::string& xml, IdForm form) {
  auto document = qv::CreateXmlDocument(xml);
  // Only a document without a root fails. Each root child gives one id, in document order.
  qv::XmlNode::Ptr root = document ? document->GetRoot() : nullptr;
  if (!root) {
    LOG4CPLUS_WARN(Log(), "GroupTable: Members document is not well-formed XML; group unchanged");
    return std::nullopt;
  }
  std::vector<qv::ID::Device> ids;
  for (const auto& child : root->GetChildren()) {
    const std::string text =
        form == IdForm::kDeviceIdChild ? child->GetChildData("deviceId") : child->GetData();
    ids.push_back(ToDeviceId(qv::ParseInt64(text)));
  }
  return ids;
}

void GroupTable::AddCopies(IntercomGroup& group, const std::vector<qv::ID::Device>& ids,
                           const SipDeviceList& devices) {
  // Ids with no device, or already in the group, are skipped, so an id listed twice adds one
  // member.
  for (qv::ID::Device id : ids) {
    SharedSipDevice device = devices.FindById(id);
    if (device && !group.HasMember(id)) group.AddCopyOf(*device);
  }
}

bool GroupTable::SetMembers(const std::string& groupName, const std::string& xml,
                            const SipDeviceList& devices) {
  IntercomGroup::Ptr group = FindByName(groupName);
  if (!group) {
    LOG4CPLUS_WARN(Log(), "GroupTable::SetMembers - No group named " << groupName);
    return false;
  }
  // Parsing comes before ClearMembers: a malformed document returns false with the old members
  // kept.
  auto ids = ParseIds(xml, IdForm::kDeviceIdChild);
  if (!ids) return false;
  group->ClearMembers();
  AddCopies(*group, *ids, devices);
  return true;
}

bool GroupTable::SetState(int groupId, const std::string& name, const std::string& xml,
                          const std::string& domain, const SipDeviceList& devices) {
  // Parsed before any lookup or Create, so bad XML neither clears nor creates a group. An existing
  // group keeps its name and ignores |name|. A created one takes the next id, not |groupId|.
  auto ids = ParseIds(xml, IdForm::kInnerText);
  if (!ids) return false;
  IntercomGroup::Ptr group = Find(groupId);
  if (group) {
    group->ClearMembers();
  } else if (!(group = Create(name, domain))) {
    return false;
  }
  AddCopies(*group, *ids, devices);
  return true;
}

bool GroupTable::SetRingType(const std::string& groupName, const std::string& ringType) {
  LOG4CPLUS_DEBUG(Log(), "GroupTable::SetRingType: Called");
  LOG4CPLUS_DEBUG(Log(), "GroupTable::SetRingType: group_name: " << groupName);
  LOG4CPLUS_DEBUG(Log(), "GroupTable::SetRingType: ring_type: " << ringType);
  IntercomGroup::Ptr group = FindByName(groupName);
  if (!group) return false;
  LOG4CPLUS_DEBUG(Log(), "GroupTable::SetRingType: Found group: " << group->Id());
  group->SetRingType(RingTypeFromText(ringType));
  LOG4CPLUS_DEBUG(Log(),
                  "GroupTable::SetRingType: Setting new group type to: " << RingTypeText(group->RingType()));
  return true;
}

std::optional<std::vector<std::string>> GroupTable::SipUserKeys(const std::string& groupName,
                                                                const SipDeviceList& devices) const {
  std::vector<std::string> keys;
  // For "All", devices are filtered from the whole list. Example: a device with user "admin" is
  // left out even if its device flag is set.
  if (groupName == kAllGroupName) {
    for (const auto& device : devices.Devices()) {
      if (device->SipUser() != kAdminUser && !device->IsDoorStation() && device->DeviceFlag()) {
        keys.push_back(device->Key());
      }
    }
    return keys;
  }
  IntercomGroup::Ptr group = FindByName(groupName);
  // Empty optional marks an unknown name, so callers can tell it from a group with no members.
  if (!group) return std::nullopt;
  for (const auto& member : group->Members()) keys.push_back(member->Key());
  return keys;
}

std::vector<qv::ID::Device> GroupTable::DeviceIds(int groupId, const SipDeviceList& devices) const {
  // 0 stands for every SIP device, in list order.
  if (groupId == 0) {
    std::vector<qv::ID::Device> ids;
    for (const auto& device : devices.Devices()) ids.push_back(device->Id());
    return ids;
  }
  IntercomGroup::Ptr group = Find(groupId);
  return group ? group->MemberIds() : std::vector<qv::ID::Device>();
}

std::size_t GroupTable::Load(const qv::XmlNode::Ptr& groups, const std::string& domain,
                             const SipDeviceList& devices) {
  // The reservation ends here even when |groups| is null.
  reserved_names_.clear();
  if (!groups) return 0;
  std::size_t loaded = 0;
  for (const auto& saved : groups->GetChildren()) {
    const std::string name = saved->GetChildData("name");
    // Saved "All" entries are skipped without a log, since that pseudo group is never stored.
    if (name == kAllGroupName) continue;
    const int id = saved->GetChildDataNumber("groupId");
    // INT_MAX is refused because id + 1 below would overflow. Duplicates are checked against
    // groups already loaded, so the later of two saved groups with id 4 is skipped.
    if (saved->GetName() != "group" || id <= 0 || id == INT_MAX || Find(id) || name.empty() ||
        FindByName(name)) {
      LOG4CPLUS_WARN(Log(), "GroupTable::Load - Skipping saved " << saved->GetName() << " id " << id
                                                                 << " named '" << name << "'");
      continue;
    }
    auto group = std::make_shared<IntercomGroup>(id, name, domain);
    if (saved->ChildExists("ringType")) group->SetRingType(RingTypeFromText(saved->GetChildData("ringType")));
    std::vector<qv::ID::Device> ids;
    if (auto members = saved->GetChild("devices")) {
      for (const auto& member : members->GetChildren()) {
        if (member->GetName() == "device")
          ids.push_back(ToDeviceId(qv::ParseInt64(member->GetChildData("deviceId"))));
      }
    }
    // Saved member ids that name no current device are dropped here.
    AddCopies(*group, ids, devices);
    Insert(group);
    // Example: loading ids 4 and 9 with the counter at 1 leaves it at 10.
    next_group_id_ = std::max(next_group_id_, id + 1);
    ++loaded;
  }
  return loaded;
}

}  // namespace qv_videointercom
