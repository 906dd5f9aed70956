/*
 * Holds residence controllers by shared pointer in a list kept unique by name, and writes and
 * reads them as XML. Add refuses null entries and names already present. LoadFromXml replaces the
 * whole list through Add, so the first of any duplicate names wins. Both lookups scan the list in
 * order and return the first match.
 */
#include "directory/ResidenceController.h"
#include "directory/NamedList.h"

#include <climits>
#include <optional>

namespace qv_videointercom {

ResidenceController::ResidenceController(std::string name, std::string address, int extension,
                                         std::string group)
    : name_(std::move(name)), address_(std::move(address)), extension_(extension), group_(std::move(group)) {}

int ResidenceController::ExtensionFromText(const std::string& text) {
  std::optional<std::int64_t> value = qv::ParseLeadingInt64(text);
  // Values outside the int range become 0 instead of wrapping. For example, "3000000000" exceeds
  // INT_MAX and gives 0, while "42" gives 42; a failed parse also gives 0.
  if (!value || *value > INT_MAX || *value < INT_MIN) return 0;
  return static_cast<int>(*value);
}

void ResidenceController::SetExtension(const std::string& text) {
  extension_ = ExtensionFromText(text);
}

qv::XmlNode::Ptr ResidenceController::ToXml() const {
  auto node = qv::CreateXmlNode("controller");
  node->AddChild("name", name_);
  node->AddChild("address", address_);
  node->AddChild("extension", extension_);
  node->AddChild("group", group_);
  return node;
}

ResidenceController::Ptr ResidenceControllerList::FindByName(const std::string& name) const {
  return qv_videointercom::FindByName(controllers_, name);
}

ResidenceController::Ptr ResidenceControllerList::FindByExtension(int extension) const {
  for (const auto& controller : controllers_) {
    // Extension 0, which unparseable text also yields, matches the first controller stored with 0.
    if (controller->GetExtension() == extension) return controller;
  }
  return nullptr;
}

void ResidenceControllerList::Add(const ResidenceController::Ptr& controller) {
  if (!controller || FindByName(controller->GetName())) return;
  controllers_.push_back(controller);
}

bool ResidenceControllerList::RemoveByName(const std::string& name) {
  return qv_videointercom::RemoveByName(controllers_, name);
}

void ResidenceControllerList::LoadFromXml(const qv::XmlNode::Ptr& node) {
  // The list is cleared even when node is null, so a missing section leaves it empty.
  controllers_.clear();
  if (!node) return;
  for (const auto& child : node->GetChildren()) {
    // Every child is read, whatever its element name.
    Add(std::make_shared<ResidenceController>(child->GetChildData("name"), child->GetChildData("address"),
                                              child->GetChildDataNumber("extension"),
                                              child->GetChildData("group")));
  }
}

qv::XmlNode::Ptr ResidenceControllerList::ToXml() const {
  auto node = qv::CreateXmlNode("controllers");
  for (const auto& controller : controllers_) node->AddChild(controller->ToXml());
  return node;
}

}  // namespace qv_videointercom
