#pragma once
// Calling through dialplan_keeper and reading its answer back.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fsconfig/dialplan_keeper.h"
#include "support/Golden.h"
#include "support/Home.h"

namespace fsconfig_test {

struct Request {
  Request(std::string from, std::string to, std::string fromAt = "192.168.1.20",
          std::string toAt = "192.168.1.20")
      : fromUser(std::move(from)),
        toUser(std::move(to)),
        fromHost(std::move(fromAt)),
        toHost(std::move(toAt)) {}

  std::string fromUser;
  std::string toUser;
  std::string fromHost;
  std::string toHost;
  std::string userAgent = "Quorvane-Panel/2.1";
  std::string snapshotUrl;
};

inline std::string Call(const Home& home, const Request& request) {
  // FreeSWITCH names some fields with the "variable_" prefix only.
  const dialplan_keeper::RequestVariables variables = {{"sip_from_user", request.fromUser},
                                                       {"variable_sip_from_host", request.fromHost},
                                                       {"sip_to_user", request.toUser},
                                                       {"sip_to_host", request.toHost},
                                                       {"variable_sip_user_agent", request.userAgent}};
  return dialplan_keeper(home.Sources(), variables, request.snapshotUrl).grab_all();
}

using Actions = std::vector<std::pair<std::string, std::string>>;

// The (application, data) of every action, in order.
inline Actions ActionsOf(const std::string& text) {
  Actions actions;
  auto root = Parse(text);
  if (!root) return actions;
  auto section = root->GetChild("section");
  auto context = section ? section->GetChild("context") : nullptr;
  if (!context) return actions;
  for (const auto& action : context->GetChild("extension")->GetChild("condition")->GetChildren()) {
    actions.emplace_back(action->GetAttribute("application"), action->GetAttribute("data"));
  }
  return actions;
}

// The data of the bridge action; empty when there is none.
inline std::string BridgeOf(const std::string& text) {
  for (const auto& [application, data] : ActionsOf(text)) {
    if (application == "bridge") return data;
  }
  return std::string();
}

// The value of the set action of |variable|, or null.
inline std::optional<std::string> SetOf(const std::string& text, const std::string& variable) {
  for (const auto& [application, data] : ActionsOf(text)) {
    if (application == "set" && data.rfind(variable + "=", 0) == 0) return data.substr(variable.size() + 1);
  }
  return std::nullopt;
}

}  // namespace fsconfig_test
