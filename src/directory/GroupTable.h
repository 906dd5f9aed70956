#pragma once
// The agent's call groups, kept ordered by id. Group ids are never reused
// and group names are unique; "All" names the pseudo group of every SIP
// device and is never stored.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "directory/IntercomGroup.h"
#include "directory/SipDeviceList.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

inline constexpr const char* kAllGroupName = "All";
// An ordinary group that is never listed or saved.
inline constexpr const char* kHiddenGroupName = "Qu0rV4nE_HIdDeN_gROup";

class GroupTable {
 public:
  enum class MemberAdd { kFailed, kAlreadyMember, kAdded };
  // How a members document names its devices: a "deviceId" child per entry
  // (as group documents do) or the entry's own text.
  enum class IdForm { kDeviceIdChild, kInnerText };

  int NextGroupId() const { return next_group_id_; }
  // The saved value; raised to 1 and past every id in the table.
  void SetNextGroupId(int id);
  // Keeps the names and ids of saved groups that are not loaded yet from
  // every group made meanwhile; loading ends the reservation.
  void Reserve(const std::set<std::string>& names, int highestId);

  IntercomGroup::Ptr Find(int id) const;
  IntercomGroup::Ptr FindByName(const std::string& name) const;
  const std::vector<IntercomGroup::Ptr>& Groups() const { return groups_; }
  std::size_t Size() const { return groups_.size(); }
  void Clear() { groups_.clear(); }

  // Every operation that fails leaves the table and the next id unchanged.
  IntercomGroup::Ptr Create(const std::string& name, const std::string& domain);
  bool Rename(int id, const std::string& name);
  // |sourceId| 0 copies every SIP device.
  IntercomGroup::Ptr Copy(int sourceId, const std::string& name, const std::string& domain,
                          const SipDeviceList& devices);
  bool Delete(int id);

  MemberAdd AddMember(const std::string& groupName, qv::ID::Device id, const SipDeviceList& devices);
  bool RemoveMember(const std::string& groupName, qv::ID::Device id);
  // Drops a device that left the directory from every group.
  void RemoveFromAllGroups(qv::ID::Device id);
  // Replaces the members of the named group with copies of the devices the
  // XML text names; ids that name no device are skipped.
  bool SetMembers(const std::string& groupName, const std::string& xml, const SipDeviceList& devices);
  // Like SetMembers for the group |groupId|, entries given by their text; a
  // missing group is created under the next id with |name|.
  bool SetState(int groupId, const std::string& name, const std::string& xml, const std::string& domain,
                const SipDeviceList& devices);
  bool SetRingType(const std::string& groupName, const std::string& ringType);

  // The keys of a SIP user group: for "All", every device that is not
  // "admin", no door station and has the device flag; for a group, its
  // members in order. Empty optional for an unknown name.
  std::optional<std::vector<std::string>> SipUserKeys(const std::string& groupName,
                                                      const SipDeviceList& devices) const;
  // Member ids; every SIP device for 0, none for an unknown id.
  std::vector<qv::ID::Device> DeviceIds(int groupId, const SipDeviceList& devices) const;

  // Adds the groups of a saved "groups" element; returns how many loaded.
  // Ends the reservation of saved names.
  std::size_t Load(const qv::XmlNode::Ptr& groups, const std::string& domain, const SipDeviceList& devices);

 private:
  bool NameAvailable(const std::string& name, const IntercomGroup* renamed = nullptr) const;
  void Insert(const IntercomGroup::Ptr& group);
  static std::optional<std::vector<qv::ID::Device>> ParseIds(const std::string& xml, IdForm form);
  static void AddCopies(IntercomGroup& group, const std::vector<qv::ID::Device>& ids,
                        const SipDeviceList& devices);

  std::vector<IntercomGroup::Ptr> groups_;
  std::set<std::string> reserved_names_;
  int next_group_id_ = 1;
};

}  // namespace qv_videointercom
