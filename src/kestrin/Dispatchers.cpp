/*
 * Two name-to-handler tables, one whose handlers return XML and one whose handlers return nothing.
 * Both register through the shared Register template, which keeps a vector of names in
 * first-registration order next to the sorted map. Dispatch looks up the message's name, and
 * neither table takes a lock.
 */
#include "kestrin/Dispatchers.h"

namespace qv {
namespace {

template <typename Map>
void Register(Map& handlers, std::vector<std::string>& order, const std::string& name,
              typename Map::mapped_type handler) {
  // On re-registration added is false: the handler is replaced, but the name keeps its first place
  // in order and is not listed twice.
  auto [it, added] = handlers.insert_or_assign(name, std::move(handler));
  (void)it;
  if (added) order.push_back(name);
}

}  // namespace

UICmdDispatcher::~UICmdDispatcher() = default;

void UICmdDispatcher::RegisterUICmd(const std::string& name, Handler handler) {
  Register(handlers_, order_, name, std::move(handler));
}

bool UICmdDispatcher::HasUICmd(const std::string& name) const {
  return handlers_.count(name) != 0;
}

XmlNode::Ptr UICmdDispatcher::DispatchUICmd(const ICmdMessage& message) const {
  auto it = handlers_.find(message.GetName());
  // A registered handler that returns null gives the same result as an unregistered name.
  return it == handlers_.end() ? nullptr : it->second(message);
}

CmdDispatcher::~CmdDispatcher() = default;

void CmdDispatcher::RegisterCmd1(const std::string& name, Handler handler) {
  Register(handlers_, order_, name, std::move(handler));
}

bool CmdDispatcher::HasCmd(const std::string& name) const {
  return handlers_.count(name) != 0;
}

bool CmdDispatcher::DispatchCmd(const ICmdMessage& message) const {
  auto it = handlers_.find(message.GetName());
  if (it == handlers_.end()) return false;
  // The handler runs on the calling thread; the return value only says one was found.
  it->second(message);
  return true;
}

}  // namespace qv
