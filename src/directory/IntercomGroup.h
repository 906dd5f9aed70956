#pragma once
// A named set of SIP devices called together, all at once or in turn.

#include <memory>
#include <string>
#include <vector>

#include "directory/SipDevice.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

enum RingType : int { kRingAll = 0, kHunt = 1 };

// 1 gives "HUNT", anything else "RING_ALL"; "HUNT" gives 1, any other text 0.
const char* RingTypeText(int ringType);
int RingTypeFromText(const std::string& text);

class IntercomGroup {
 public:
  using Ptr = std::shared_ptr<IntercomGroup>;

  IntercomGroup(int id, std::string name, std::string domain = "127.0.0.1");

  int Id() const { return id_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::string& Domain() const { return domain_; }
  void SetDomain(const std::string& domain) { domain_ = domain; }
  int RingType() const { return ring_type_; }
  void SetRingType(int ringType) { ring_type_ = ringType; }
  std::string SipAor() const { return name_ + "@" + domain_; }

  // Members are copies that keep the domain they were copied with.
  const std::vector<SharedSipDevice>& Members() const { return members_; }
  bool HasMember(qv::ID::Device id) const;
  void AddCopyOf(const SipDevice& device) { members_.push_back(device.Copy()); }
  // Removes every member with that id; returns how many went.
  std::size_t RemoveMember(qv::ID::Device id);
  void ClearMembers() { members_.clear(); }
  void SetMembers(std::vector<SharedSipDevice> members) { members_ = std::move(members); }
  std::vector<qv::ID::Device> MemberIds() const;

  // The "group" element: id, name, address, ring type and member documents.
  qv::XmlNode::Ptr Document() const;

 private:
  std::vector<SharedSipDevice> members_;
  int ring_type_ = kRingAll;
  std::string name_;
  int id_;
  std::string domain_;
};

}  // namespace qv_videointercom
