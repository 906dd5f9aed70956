#pragma once
// The directory sections of a saved state, from start-up until late
// initialisation applies them; that waits for the controller's address,
// possibly for long. Meanwhile what they hold stays reserved, so that nothing
// added in the wait takes a saved external id, group id, group name or SIP
// user, and a state saved in the wait holds the saved entries and the new
// ones side by side.

#include <optional>
#include <set>
#include <string>

#include "directory/ExternalSipDevice.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class SavedDirectory {
 public:
  // Keeps copies: the host keeps its document. Any section may be null.
  void Keep(const qv::XmlNode::Ptr& devices, const qv::XmlNode::Ptr& exdevices,
            const qv::XmlNode::Ptr& groups);

  // Hands a section over to be applied; its reservations end with it.
  qv::XmlNode::Ptr TakeDevices();
  qv::XmlNode::Ptr TakeExDevices();
  qv::XmlNode::Ptr TakeGroups();

  // The section to save for the current |report| of the same kind: the
  // report once the saved section is applied, else the saved entries followed
  // by the report's entries whose |idName| they do not hold.
  qv::XmlNode::Ptr DevicesToSave(const qv::XmlNode::Ptr& report) const;
  qv::XmlNode::Ptr ExDevicesToSave(const qv::XmlNode::Ptr& report) const;
  qv::XmlNode::Ptr GroupsToSave(const qv::XmlNode::Ptr& report) const;

  // Reservations; none once the section is taken.
  std::set<qv::ID::Device> ExternalIds() const;
  int HighestGroupId() const;
  std::set<std::string> GroupNames() const;
  // The id of the saved device (SIP device or mobile user) known by SIP
  // user |user|: 0 when it was saved without one, empty when there is none.
  std::optional<qv::ID::Device> SipUserOwner(const std::string& user) const;
  // The saved mobile user of |email|; null when there is none.
  SharedExSipDevice MobileUser(const std::string& email) const;

 private:
  qv::XmlNode::Ptr devices_;
  qv::XmlNode::Ptr exdevices_;
  qv::XmlNode::Ptr groups_;
};

}  // namespace qv_videointercom
