#pragma once
// Named command tables of a driver: UI requests answer with XML, commands
// answer nothing.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestrin/Api.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/XmlNode.h"

namespace qv {

class QV_API UICmdDispatcher {
 public:
  using Handler = std::function<XmlNode::Ptr(const ICmdMessage&)>;

  virtual ~UICmdDispatcher();
  // A second registration of a name replaces the handler.
  void RegisterUICmd(const std::string& name, Handler handler);
  bool HasUICmd(const std::string& name) const;
  // Null when nothing is registered under the message's name.
  XmlNode::Ptr DispatchUICmd(const ICmdMessage& message) const;
  const std::vector<std::string>& UICmdNames() const { return order_; }

 private:
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> order_;
};

class QV_API CmdDispatcher {
 public:
  using Handler = std::function<void(const ICmdMessage&)>;

  virtual ~CmdDispatcher();
  void RegisterCmd1(const std::string& name, Handler handler);
  bool HasCmd(const std::string& name) const;
  // False when nothing is registered under the message's name.
  bool DispatchCmd(const ICmdMessage& message) const;
  const std::vector<std::string>& CmdNames() const { return order_; }

 private:
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> order_;
};

}  // namespace qv
