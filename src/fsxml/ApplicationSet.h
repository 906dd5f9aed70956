#pragma once
// A dialplan action of application "set": one channel variable.

#include <cstdint>
#include <string>
#include <utility>

#include "kestrin/XmlNode.h"

namespace fsxml {

class XmlText;

class ApplicationSet {
 public:
  // |variable| is a name of static storage, not copied: a dialplan holds a
  // dozen of these for every lookup.
  ApplicationSet(const char* variable, std::string value) : variable_(variable), value_(std::move(value)) {}
  ApplicationSet(const char* variable, std::int32_t value)
      : variable_(variable), value_(std::to_string(value)) {}
  ApplicationSet(const ApplicationSet&) = default;
  ApplicationSet(ApplicationSet&&) = default;
  ApplicationSet& operator=(const ApplicationSet&) = default;
  ApplicationSet& operator=(ApplicationSet&&) = default;
  virtual ~ApplicationSet() = default;

  const char* Variable() const { return variable_; }
  const std::string& Value() const { return value_; }
  void SetText(std::string value) { value_ = std::move(value); }
  // Stored in decimal.
  void SetInt(std::int32_t value) { value_ = std::to_string(value); }

  // variable + "=" + value.
  std::string Data() const;
  // Appends the "action" element to |parent| (the "condition").
  void AppendTo(qv::XmlNode& parent) const;
  // Appends the same element as text.
  void AppendText(XmlText& xml) const;

 private:
  const char* variable_;
  std::string value_;
};

}  // namespace fsxml
