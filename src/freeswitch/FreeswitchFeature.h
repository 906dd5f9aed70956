#pragma once
// FreeSWITCH itself as a feature of the agent: the process (kept down until
// the agent can configure it), the event socket link's start and stop,
// telling the drivers whether FreeSWITCH runs, and the link's, FreeSWITCH's
// and the calls' share of the status.

#include "feature/AgentContext.h"
#include "feature/AgentFeature.h"

namespace qv_videointercom {

class FreeswitchFeature : public AgentFeature {
 public:
  explicit FreeswitchFeature(AgentContext& context);

  void Start() override;
  void Stop() override;
  void Release() override;
  void Status(qv::XmlNode& status) const override;

 private:
  AgentContext& context_;
};

}  // namespace qv_videointercom
