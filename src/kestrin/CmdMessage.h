#pragma once
// Command messages: a name and typed parameters. Their XML form travels
// between controllers inside SIP INFO, so it must round-trip.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrin/Api.h"
#include "kestrin/XmlNode.h"

namespace qv {

class QV_API ICmdMessage {
 public:
  using Ptr = std::shared_ptr<ICmdMessage>;

  virtual ~ICmdMessage();
  virtual std::string GetName() const = 0;
  virtual bool ParamExists(const std::string& name) const = 0;
  // Absent parameters read as the empty text, 0 or false.
  virtual std::string GetParamString(const std::string& name) const = 0;
  virtual std::int64_t GetParamNumber(const std::string& name) const = 0;
  virtual bool GetParamBool(const std::string& name) const = 0;
  // type is the host's type name: "STRING", "INTEGER", "BOOL", ...
  virtual void AddParam(const std::string& name, const std::string& type, const std::string& value) = 0;
  virtual std::string ToXml() const = 0;
};

class QV_API CmdMessage : public ICmdMessage {
 public:
  struct Param {
    std::string name;
    std::string type;
    std::string value;
  };

  explicit CmdMessage(std::string name);

  std::string GetName() const override { return name_; }
  bool ParamExists(const std::string& name) const override;
  std::string GetParamString(const std::string& name) const override;
  std::int64_t GetParamNumber(const std::string& name) const override;
  bool GetParamBool(const std::string& name) const override;
  void AddParam(const std::string& name, const std::string& type, const std::string& value) override;
  std::string ToXml() const override;

  const std::vector<Param>& Params() const { return params_; }

  // Null when the text is not a command message.
  static std::shared_ptr<CmdMessage> FromXml(const std::string& text);

 private:
  const Param* Find(const std::string& name) const;

  std::string name_;
  std::vector<Param> params_;
  // Where each name is in |params_|: a message of many parameters (one
  // from a hostile peer) costs the same per parameter as a small one.
  std::unordered_map<std::string, std::size_t> index_;
};

QV_API ICmdMessage::Ptr CreateCommandMessage(const std::string& name);

}  // namespace qv
