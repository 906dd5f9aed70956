#pragma once
// Named events that residences of a communication server fire at each other
// over SIP INFO; each controller maps a name to a local host event id.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class CommServerEvent {
 public:
  using Ptr = std::shared_ptr<CommServerEvent>;

  CommServerEvent(std::uint32_t id, std::string name) : id_(id), name_(std::move(name)) {}
  std::uint32_t GetId() const { return id_; }
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  // "event" with attribute "id" and child "name".
  qv::XmlNode::Ptr ToXml() const;

 private:
  std::uint32_t id_;
  std::string name_;
};

class CommServerEventList {
 public:
  using Ptr = std::shared_ptr<CommServerEventList>;
  static constexpr std::uint32_t kFirstLastId = 500000;

  std::uint32_t NextId() { return ++last_id_; }
  CommServerEvent::Ptr FindByName(const std::string& name) const;
  // Appends unless an event of that name is present.
  void Add(const CommServerEvent::Ptr& event);
  bool RemoveByName(const std::string& name);
  void LoadFromXml(const qv::XmlNode::Ptr& node);
  // "events" holding one "event" per entry.
  qv::XmlNode::Ptr ToXml() const;

  const std::vector<CommServerEvent::Ptr>& Events() const { return events_; }
  std::uint32_t LastId() const { return last_id_; }

 private:
  std::vector<CommServerEvent::Ptr> events_;
  std::uint32_t last_id_ = kFirstLastId;
};

}  // namespace qv_videointercom
