#pragma once
// An outbound SIP gateway, served to FreeSWITCH under a directory user.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "fsxml/ParamList.h"
#include "kestrin/XmlNode.h"

namespace fsxml {

class XmlText;

class Gateway {
 public:
  using Ptr = std::shared_ptr<Gateway>;

  Gateway() = default;
  explicit Gateway(std::string name) : name_(std::move(name)) {}
  Gateway(const Gateway&) = default;
  Gateway(Gateway&&) = default;
  Gateway& operator=(const Gateway&) = default;
  Gateway& operator=(Gateway&&) = default;
  virtual ~Gateway() = default;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  void SetInt(const std::string& name, std::int32_t value) { params_.SetInt(name, value); }
  void SetText(const std::string& name, std::string value) { params_.SetText(name, std::move(value)); }
  void SetBool(const std::string& name, bool value) { params_.SetBool(name, value); }
  const ParamList& Params() const { return params_; }
  ParamList& Params() { return params_; }

  // The "gateway" element as the root of a fresh tree.
  qv::XmlNode::Ptr ToXml() const;
  // Appends the "gateway" element to |parent|.
  void AppendTo(qv::XmlNode& parent) const;
  // The same element as text.
  void AppendText(XmlText& xml) const;

 private:
  void Fill(qv::XmlNode& gateway) const;

  std::string name_;
  ParamList params_;
};

}  // namespace fsxml
