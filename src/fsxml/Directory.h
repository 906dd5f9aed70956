#pragma once
// The directory document: one domain with its users and their gateways.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fsxml/Gateway.h"
#include "fsxml/ParamList.h"
#include "kestrin/XmlNode.h"

namespace fsxml {

class User {
 public:
  using Ptr = std::shared_ptr<User>;

  User() = default;
  explicit User(std::string id, std::string cidr = std::string())
      : id_(std::move(id)), cidr_(std::move(cidr)) {}
  User(const User&) = default;
  User(User&&) = default;
  User& operator=(const User&) = default;
  User& operator=(User&&) = default;
  virtual ~User() = default;

  const std::string& Id() const { return id_; }
  void SetId(std::string id) { id_ = std::move(id); }
  // Empty: no "cidr" attribute.
  const std::string& Cidr() const { return cidr_; }
  void SetCidr(std::string cidr) { cidr_ = std::move(cidr); }

  void SetParamInt(const std::string& name, std::int32_t value) { params_.SetInt(name, value); }
  void SetParamText(const std::string& name, std::string value) { params_.SetText(name, std::move(value)); }
  void SetParamBool(const std::string& name, bool value) { params_.SetBool(name, value); }
  const ParamList& Params() const { return params_; }
  ParamList& Params() { return params_; }

  void SetVariableInt(const std::string& name, std::int32_t value) { variables_.SetInt(name, value); }
  void SetVariableText(const std::string& name, std::string value) {
    variables_.SetText(name, std::move(value));
  }
  void SetVariableBool(const std::string& name, bool value) { variables_.SetBool(name, value); }
  const ParamList& Variables() const { return variables_; }
  ParamList& Variables() { return variables_; }

  // A null gateway is ignored.
  void AddGateway(Gateway::Ptr gateway) {
    if (gateway) gateways_.push_back(std::move(gateway));
  }
  // Creates, appends and returns a gateway named |name|.
  Gateway::Ptr AddGateway(std::string name);
  const std::vector<Gateway::Ptr>& Gateways() const { return gateways_; }

  // Appends the "user" element to |parent| (the "domain").
  void AppendTo(qv::XmlNode& parent) const;
  // The same element as text.
  void AppendText(XmlText& xml) const;

 private:
  std::string id_;
  std::string cidr_;
  ParamList params_;
  ParamList variables_;
  std::vector<Gateway::Ptr> gateways_;
};

class Directory {
 public:
  Directory() = default;
  explicit Directory(std::string domainName) : domain_name_(std::move(domainName)) {}
  Directory(const Directory&) = default;
  Directory(Directory&&) = default;
  Directory& operator=(const Directory&) = default;
  Directory& operator=(Directory&&) = default;
  virtual ~Directory() = default;

  const std::string& DomainName() const { return domain_name_; }
  void SetDomainName(std::string name) { domain_name_ = std::move(name); }

  void SetInt(const std::string& name, std::int32_t value) { params_.SetInt(name, value); }
  void SetText(const std::string& name, std::string value) { params_.SetText(name, std::move(value)); }
  void SetBool(const std::string& name, bool value) { params_.SetBool(name, value); }
  const ParamList& Params() const { return params_; }
  ParamList& Params() { return params_; }

  // A null user is ignored.
  void AddUser(User::Ptr user) {
    if (user) users_.push_back(std::move(user));
  }
  // Creates, appends and returns a user.
  User::Ptr AddUser(std::string id, std::string cidr = std::string());
  const std::vector<User::Ptr>& Users() const { return users_; }

  qv::XmlNode::Ptr ToXml() const;
  // The same document as ToXml()'s, written straight as text.
  std::string OuterXml() const;
  // With the XML declaration in front.
  std::string ToText() const;

 private:
  std::string domain_name_;
  ParamList params_;
  std::vector<User::Ptr> users_;
};

}  // namespace fsxml
