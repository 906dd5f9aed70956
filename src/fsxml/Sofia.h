/*
 * Declares the sofia.conf model: Profile holds a name and an ordered settings list, and Sofia
 * holds global settings plus profiles kept by value. Setters forward to the ParamList, so setting
 * a name again replaces its value without moving it. Output comes from Sofia::ToXml, which asks
 * each Profile to append itself.
 */
#pragma once
// The sofia.conf document: SIP module settings and SIP profiles.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fsxml/ParamList.h"
#include "kestrin/XmlNode.h"

namespace fsxml {

// One SIP profile; its name also picks the domain flags AppendTo writes.
class Profile {
 public:
  Profile() = default;
  explicit Profile(std::string name) : name_(std::move(name)) {}
  Profile(const Profile&) = default;
  Profile(Profile&&) = default;
  Profile& operator=(const Profile&) = default;
  Profile& operator=(Profile&&) = default;
  virtual ~Profile() = default;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  void SetInt(const std::string& name, std::int32_t value) { settings_.SetInt(name, value); }
  void SetText(const std::string& name, std::string value) { settings_.SetText(name, std::move(value)); }
  void SetBool(const std::string& name, bool value) { settings_.SetBool(name, value); }
  const ParamList& Settings() const { return settings_; }
  ParamList& Settings() { return settings_; }

  // Appends the "profile" element to |parent| ("profiles").
  void AppendTo(qv::XmlNode& parent) const;

 private:
  std::string name_;
  // Printed as the "param" children of "settings", in first-set order.
  ParamList settings_;
};

class Sofia {
 public:
  // Global settings start with "log-level" 0 and "debug-presence" 0.
  Sofia();
  Sofia(const Sofia&) = default;
  Sofia(Sofia&&) = default;
  Sofia& operator=(const Sofia&) = default;
  Sofia& operator=(Sofia&&) = default;
  virtual ~Sofia() = default;

  void SetInt(const std::string& name, std::int32_t value) { global_settings_.SetInt(name, value); }
  void SetText(const std::string& name, std::string value) {
    global_settings_.SetText(name, std::move(value));
  }
  void SetBool(const std::string& name, bool value) { global_settings_.SetBool(name, value); }
  const ParamList& GlobalSettings() const { return global_settings_; }
  ParamList& GlobalSettings() { return global_settings_; }

  // Profiles are stored by value, so later changes to the caller's Profile do not reach this list;
  // two profiles with one name are both kept.
  void AddProfile(Profile profile) { profiles_.push_back(std::move(profile)); }
  const std::vector<Profile>& Profiles() const { return profiles_; }

  qv::XmlNode::Ptr ToXml() const;
  // Builds the whole tree to print it, without the declaration.
  std::string OuterXml() const { return ToXml()->OuterXml(); }
  // With the XML declaration in front.
  std::string ToText() const;

 private:
  ParamList global_settings_;
  std::vector<Profile> profiles_;
};

}  // namespace fsxml
