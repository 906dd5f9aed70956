#pragma once
// The host commands of the communication server: each reads its
// parameters, calls the CommserverManager, builds the reply and tells the
// device drivers and the host what changed. The agent owns one and gives it
// what it needs of the agent as callables.

#include <functional>
#include <memory>
#include <string>

#include "kestrin/CmdMessage.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class CommserverManager;

class CommserverCommands {
 public:
  using Reply = qv::XmlNode::Ptr;
  using Message = qv::ICmdMessage;

  struct Hooks {
    std::function<std::string()> controller_name;  // the controller's model ("NA": not known yet)
    std::function<std::string()> own_address;      // this controller's IPv4 address
    // A device notification with the arguments -1, -1.
    std::function<void(const std::string& name)> notify_devices;
    std::function<void()> record_mode_metric;
    std::function<void(const qv::XmlNode::Ptr& node)> send_to_ui;
    std::function<void(bool useServer)> keep_use_server;
    std::function<qv::ICmdMessage::Ptr(const std::string& xml)> message_from_xml;
  };

  CommserverCommands(CommserverManager& manager, Hooks hooks);

  Reply OnReqGetComSrvIp(const Message& message);
  void OnCmdSetComSrvIp(const Message& message);
  Reply OnReqGetCommserverMode(const Message& message);
  Reply OnReqSetCommserverMode(const Message& message);
  Reply OnReqGetCommserverAddress(const Message& message);
  Reply OnReqSetCommserverAddress(const Message& message);
  Reply OnReqGetCommserverControllers(const Message& message);
  Reply OnReqAddCommserverController(const Message& message);
  Reply OnReqEditCommserverController(const Message& message);
  Reply OnReqRemoveCommserverController(const Message& message);
  Reply OnReqGetCommserverEvents(const Message& message);
  Reply OnReqAddCommserverEvent(const Message& message);
  Reply OnReqEditCommserverEvent(const Message& message);
  Reply OnReqRemoveCommserverEvent(const Message& message);
  void OnReqSendRemoteEvent(const Message& message);

 private:
  // The reply named after |result|; on success the drivers hear |notification|.
  Reply changed_(const std::string& result, const char* notification);

  CommserverManager& manager_;
  Hooks hooks_;
};

}  // namespace qv_videointercom
