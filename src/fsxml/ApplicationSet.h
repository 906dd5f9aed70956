#pragma once
// A dialplan action of application "set": one channel variable.

#include <cstdint>
#include <string>
#include <utility>

#include "kestrin/XmlNode.h"

namespace fsxml {

class ApplicationSet {
 public:
  ApplicationSet(std::string variable, std::string value)
      : variable_(std::move(variable)), value_(std::move(value)) {}
  ApplicationSet(std::string variable, std::int32_t value)
      : variable_(std::move(variable)), value_(std::to_string(value)) {}
  ApplicationSet(const ApplicationSet&) = default;
  ApplicationSet(ApplicationSet&&) = default;
  ApplicationSet& operator=(const ApplicationSet&) = default;
  ApplicationSet& operator=(ApplicationSet&&) = default;
  virtual ~ApplicationSet() = default;

  const std::string& Variable() const { return variable_; }
  const std::string& Value() const { return value_; }
  void SetText(std::string value) { value_ = std::move(value); }
  // Stored in decimal.
  void SetInt(std::int32_t value) { value_ = std::to_string(value); }

  // variable + "=" + value.
  std::string Data() const;
  // Appends the "action" element to |parent| (the "condition").
  void AppendTo(qv::XmlNode& parent) const;
  // Appends the same element as text.
  void AppendText(std::string& text) const;

 private:
  std::string variable_;
  std::string value_;
};

}  // namespace fsxml
