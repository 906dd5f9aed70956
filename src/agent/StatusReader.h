#pragma once
// The agent's health in one document, for "intercomctl status": the event
// link, FreeSWITCH, the configuration server, the endpoints and whether each
// has registered since the start, the groups, the comm-server mode, the
// trunk and the calls. Each figure comes from the class that owns it; this
// only gathers them. On the agent's work queue.

#include "kestrin/XmlNode.h"

namespace qv_videointercom {

class IntercomAgent;

class StatusReader {
 public:
  explicit StatusReader(const IntercomAgent& agent) : agent_(agent) {}

  // <status> with one child per part; times are UTC, "YYYY-MM-DDTHH:MM:SSZ".
  qv::XmlNode::Ptr Read() const;

 private:
  const IntercomAgent& agent_;
};

}  // namespace qv_videointercom
