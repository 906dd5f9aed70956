// The persisted state document and its restoration.

#include <climits>
#include <set>
#include <sstream>

#include "agent/IntercomAgent.h"
#include "agent/IntercomAgentQueue.h"
#include "agent/MessageParams.h"
#include "commserver/CommserverManager.h"
#include "directory/DirectoryReports.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"

namespace qv_videointercom {
namespace {

// Reads the scalar children of a saved state. An absent child reads as 0,
// false or the empty text; a present one that does not read as its type
// leaves the target alone and is reported once with the unknown children.
class StateReader {
 public:
  explicit StateReader(const qv::XmlNode& state) : state_(state) {}

  void Int(const char* name, int& target) { Number(name, target, INT_MIN, INT_MAX); }
  void UInt(const char* name, std::uint32_t& target) { Number(name, target, 0, UINT32_MAX); }
  void Bool(const char* name, bool& target) {
    if (!Known(name)) {
      target = false;
    } else if (auto value = ParseWholeBool(state_.GetChildData(name))) {
      target = *value;
    } else {
      rejected_.push_back(name);
    }
  }
  void Text(const char* name, std::string& target) {
    Known(name);
    target = state_.GetChildData(name);
  }
  // A child that holds elements rather than a value.
  bool Section(const char* name) { return Known(name); }

  // One line for everything that was not taken.
  void LogRejected() {
    for (const auto& child : state_.GetChildren()) {
      if (!known_.count(child->GetName())) rejected_.push_back(child->GetName());
    }
    if (rejected_.empty()) return;
    std::ostringstream names;
    for (const auto& name : rejected_) names << " " << name;
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::restore_state_ - Ignored malformed or unknown elements:" << names.str());
  }

 private:
  bool Known(const std::string& name) {
    known_.insert(name);
    return state_.ChildExists(name);
  }
  template <typename T>
  void Number(const char* name, T& target, std::int64_t low, std::int64_t high) {
    if (!Known(name)) {
      target = 0;
      return;
    }
    auto value = ParseWholeNumber(state_.GetChildData(name));
    if (value && *value >= low && *value <= high) {
      target = static_cast<T>(*value);
    } else {
      rejected_.push_back(name);
    }
  }

  const qv::XmlNode& state_;
  std::set<std::string> known_{"version"};
  std::vector<std::string> rejected_;
};

qv::XmlNode::Ptr DisabledCommserverState() {
  auto state = qv::CreateXmlNode("commserver");
  state->AddChild("mode", "Disabled");
  state->AddChild("controllers");
  state->AddChild("events");
  return state;
}

}  // namespace

qv::XmlNode::Ptr IntercomAgent::GetPersistState(qv::ItemFilterFlags) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::GetPersistState");
  return on_queue_([this] {
    auto state = qv::CreateXmlNode("intercom_agent");
    state->AddChild("version", qv::version::major() + "." + qv::version::minor() + "." +
                                   qv::version::build() + "." + qv::version::revision());
    state->AddChild("nextGroupId", groups_.NextGroupId());
    state->AddChild("popup_timeout", popup_timeout_);
    state->AddChild("proxy_type", proxy_type_);
    state->AddChild("proxy_ctlr_name", proxy_ctlr_name_);
    state->AddChild("proxy_ctlr_devid", proxy_ctlr_devid_);
    state->AddChild("proxy_ctlr_prxid", proxy_ctlr_prxid_);
    state->AddChild("snapshot_uploader_enabled", snapshot_uploader_enabled_);
    // Until the manager has applied the saved state, that state is the truth.
    const bool applied = commserver_manager_->IsInitialized() || !saved_commserver_state_;
    state->AddChild(applied ? commserver_manager_->GetState() : saved_commserver_state_->Clone());
    const DirectoryReports reports = reports_();
    // While the agent waits for its address, the saved sections are the truth.
    state->AddChild(saved_directory_.DevicesToSave(reports.get_device_users()));
    state->AddChild(saved_directory_.ExDevicesToSave(reports.get_exdevices()));
    state->AddChild(saved_directory_.GroupsToSave(reports.get_group_list(false)));
    state->AddChild("use_strict_security", use_strict_security_);
    return state;
  });
}

void IntercomAgent::restore_state_(qv::XmlNode::Ptr state) {
  if (!state) {
    // No saved state is what a first start has: the host says why, if not.
    LOG4CPLUS_INFO(Log(),
                   "IntercomAgent::restore_state_ Cant restore the peristent state; starting with defaults");
    return;
  }
  StateReader read(*state);
  int nextGroupId = 0;
  read.Int("nextGroupId", nextGroupId);
  // Group id 0 is the "All" pseudo-group: a missing counter keeps its default.
  if (nextGroupId > 0) groups_.SetNextGroupId(nextGroupId);
  read.Int("popup_timeout", popup_timeout_);
  read.Bool("comsrv_enabled", legacy_comsrv_enabled_);
  read.Bool("snapshot_uploader_enabled", snapshot_uploader_enabled_);
  read.Text("comsrv_ipaddr", legacy_comsrv_ipaddr_);
  read.Text("proxy_ctlr_name", proxy_ctlr_name_);
  read.UInt("proxy_ctlr_devid", proxy_ctlr_devid_);
  read.UInt("proxy_ctlr_prxid", proxy_ctlr_prxid_);
  read.Int("proxy_type", proxy_type_);
  if (state->ChildExists("use_strict_security")) read.Bool("use_strict_security", use_strict_security_);

  auto section = [&](const char* name) { return read.Section(name) ? state->GetChild(name) : nullptr; };
  saved_directory_.Keep(section("devices"), section("exdevices"), section("groups"));
  // Until late initialisation applies them, nothing made meanwhile may take
  // their ids or names.
  external_devices_.ReserveIds(saved_directory_.ExternalIds());
  groups_.Reserve(saved_directory_.GroupNames(), saved_directory_.HighestGroupId());

  if (read.Section("commserver")) {
    saved_commserver_state_ = state->GetChild("commserver")->Clone();
  } else if (state->ChildExists("comsrv_enabled")) {
    // A state of an older version: the two plain values become the manager's.
    if (legacy_comsrv_ipaddr_.empty()) {
      LOG4CPLUS_ERROR(Log(), "IntercomAgent::restore_state_: Commserver address is missing.");
    } else {
      commserver_manager_->SetAddress(legacy_comsrv_ipaddr_);
      if (legacy_comsrv_enabled_) commserver_manager_->SetMode(Client);
      saved_commserver_state_ = commserver_manager_->GetState();
    }
  } else {
    saved_commserver_state_ = DisabledCommserverState();
  }
  read.LogRejected();
}

}  // namespace qv_videointercom
