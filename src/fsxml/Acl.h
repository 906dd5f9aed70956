#pragma once
// The acl.conf document: FreeSWITCH's named network lists.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/XmlNode.h"

namespace fsxml {

// One named list: a default policy, an optional node admitting every address
// registered in the directory domain, and allow/deny entries by CIDR.
class AclList {
 public:
  AclList() = default;
  AclList(std::string name, bool defaultAllow) : name_(std::move(name)), default_allow_(defaultAllow) {}
  AclList(const AclList&) = default;
  AclList(AclList&&) = default;
  AclList& operator=(const AclList&) = default;
  AclList& operator=(AclList&&) = default;
  virtual ~AclList() = default;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  // true renders "allow", false "deny".
  bool DefaultAllow() const { return default_allow_; }
  void SetDefaultAllow(bool allow) { default_allow_ = allow; }
  bool Domain() const { return domain_; }
  void SetDomain(bool domain) { domain_ = domain; }

  // A CIDR set twice keeps one entry with the last policy.
  void SetEntry(const std::string& cidr, bool allow) { entries_[cidr] = allow; }
  // Ascending text order of the CIDR, which is the rendering order.
  const std::map<std::string, bool>& Entries() const { return entries_; }

  // Appends the "list" element to |parent| ("network-lists").
  void AppendTo(qv::XmlNode& parent) const;

 private:
  std::string name_;
  bool default_allow_ = false;
  std::map<std::string, bool> entries_;
  bool domain_ = false;
};

class Acl {
 public:
  Acl() = default;
  Acl(const Acl&) = default;
  Acl(Acl&&) = default;
  Acl& operator=(const Acl&) = default;
  Acl& operator=(Acl&&) = default;
  virtual ~Acl() = default;

  void AddList(AclList list) { lists_.push_back(std::move(list)); }
  const std::vector<AclList>& Lists() const { return lists_; }

  qv::XmlNode::Ptr ToXml() const;
  std::string OuterXml() const { return ToXml()->OuterXml(); }
  // With the XML declaration in front.
  std::string ToText() const;

 private:
  std::vector<AclList> lists_;
};

}  // namespace fsxml
