// The group changes of the directory and their announcements.

#include "directory/IntercomDirectory.h"

namespace qv_videointercom {

// Each successful change first calls devices_changed and then notify_drivers with an event name,
// the group's id and -1. A refused change returns null or false and announces nothing, so drivers
// hear only of groups that exist.
IntercomGroup::Ptr IntercomDirectory::CreateGroup(const std::string& name) {
  // The table refuses (and logs) "All", empty and taken names.
  IntercomGroup::Ptr group = groups_.Create(name, domain_);
  if (!group) return nullptr;
  hooks_.devices_changed();
  hooks_.notify_drivers("GroupAdded", group->Id(), -1);
  return group;
}

bool IntercomDirectory::RenameGroup(int id, const std::string& name) {
  if (!groups_.Rename(id, name)) return false;
  GroupChanged(id);
  return true;
}

IntercomGroup::Ptr IntercomDirectory::CopyGroup(int id, const std::string& name) {
  // The copy is announced as an added group under its own id. It is not announced as a change to
  // the group it was copied from.
  IntercomGroup::Ptr copy = groups_.Copy(id, name, domain_, devices_);
  if (!copy) return nullptr;
  hooks_.devices_changed();
  hooks_.notify_drivers("GroupAdded", copy->Id(), -1);
  return copy;
}

bool IntercomDirectory::DeleteGroup(int id) {
  // The notice goes out after the deletion, so drivers receive an id that no longer names a group.
  if (!groups_.Delete(id)) return false;
  hooks_.devices_changed();
  hooks_.notify_drivers("GroupRemoved", id, -1);
  return true;
}

bool IntercomDirectory::AddToGroup(const std::string& groupName, qv::ID::Device id) {
  switch (groups_.AddMember(groupName, id, devices_)) {
    case GroupTable::MemberAdd::kFailed:
      return false;
    // A device that is already a member counts as success but announces nothing, so repeating an
    // add stays quiet.
    case GroupTable::MemberAdd::kAlreadyMember:
      return true;
    case GroupTable::MemberAdd::kAdded:
      break;
  }
  // The table call reports only an outcome, so the group's id for the notice is looked up again by
  // name.
  GroupChanged(groups_.FindByName(groupName)->Id());
  return true;
}

bool IntercomDirectory::RemoveFromGroup(const std::string& groupName, qv::ID::Device id) {
  if (!groups_.RemoveMember(groupName, id)) return false;
  GroupChanged(groups_.FindByName(groupName)->Id());
  return true;
}

bool IntercomDirectory::SetGroupState(int id, const std::string& name, const std::string& xml) {
  if (!groups_.SetState(id, name, xml, domain_, devices_)) return false;
  // The group may have been made here: the drivers hear of no group in particular.
  GroupChanged(-1);
  return true;
}

bool IntercomDirectory::SetGroupDevices(const std::string& groupName, const std::string& xml) {
  if (!groups_.SetMembers(groupName, xml, devices_)) return false;
  GroupChanged(groups_.FindByName(groupName)->Id());
  return true;
}

// This makes the same change as SetGroupDevices, but it reaches neither devices_changed nor the
// drivers.
bool IntercomDirectory::SetGroupMembersQuietly(const std::string& groupName, const std::string& xml) {
  return groups_.SetMembers(groupName, xml, devices_);
}

bool IntercomDirectory::SetRingType(const std::string& groupName, const std::string& ringType) {
  if (!groups_.SetRingType(groupName, ringType)) return false;
  // A ring type change is announced with -1, not with the id of the group it touched.
  GroupChanged(-1);
  return true;
}

void IntercomDirectory::LoadGroups(const qv::XmlNode::Ptr& groups) {
  // Also ends the reservation of the saved names.
  groups_.Load(groups, domain_, devices_);
}

// This is the shared announcement: devices_changed comes first, then a GroupChanged notice. An id
// of -1 is passed through as given.
void IntercomDirectory::GroupChanged(int id) {
  hooks_.devices_changed();
  hooks_.notify_drivers("GroupChanged", id, -1);
}

}  // namespace qv_videointercom
