// The two functions the host looks up in this library.

#include <string>
#include <vector>

#include "agent/IntercomAgent.h"

namespace {

qv::QVBaseDriver* CreateIntercomAgent(qv::IInstanceManager& instances) {
  return new qv_videointercom::IntercomAgent(instances);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void GetAgentName(std::vector<std::string>& names) {
  names.push_back("Communication");
}

__attribute__((visibility("default"))) qv::CreationFunc GetCreationFunc() {
  return &CreateIntercomAgent;
}

}  // extern "C"
