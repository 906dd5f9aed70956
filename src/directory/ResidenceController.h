#pragma once
// The residence controllers a communication server serves: each is a SIP
// gateway of the "commserver" profile, named after the residence.

#include <memory>
#include <string>
#include <vector>

#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class ResidenceController {
 public:
  using Ptr = std::shared_ptr<ResidenceController>;

  ResidenceController(std::string name, std::string address, int extension, std::string group);

  const std::string& GetName() const { return name_; }
  const std::string& GetAddress() const { return address_; }
  int GetExtension() const { return extension_; }
  const std::string& GetGroup() const { return group_; }
  void SetName(const std::string& name) { name_ = name; }
  void SetAddress(const std::string& address) { address_ = address; }
  void SetExtension(int extension) { extension_ = extension; }
  // Decimal text; 0 when it is not a number or out of range.
  void SetExtension(const std::string& text);
  void SetGroup(const std::string& group) { group_ = group; }

  // "controller" with "name", "address", "extension", "group".
  qv::XmlNode::Ptr ToXml() const;

  static int ExtensionFromText(const std::string& text);

 private:
  std::string name_;
  std::string address_;
  int extension_;
  std::string group_;
};

class ResidenceControllerList {
 public:
  using Ptr = std::shared_ptr<ResidenceControllerList>;

  ResidenceController::Ptr FindByName(const std::string& name) const;
  ResidenceController::Ptr FindByExtension(int extension) const;
  // Appends unless a controller of that name is present.
  void Add(const ResidenceController::Ptr& controller);
  bool RemoveByName(const std::string& name);
  void LoadFromXml(const qv::XmlNode::Ptr& node);
  // "controllers" holding one "controller" per entry.
  qv::XmlNode::Ptr ToXml() const;

  const std::vector<ResidenceController::Ptr>& Controllers() const { return controllers_; }
  std::size_t Size() const { return controllers_.size(); }

 private:
  std::vector<ResidenceController::Ptr> controllers_;
};

}  // namespace qv_videointercom
