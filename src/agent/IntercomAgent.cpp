// The hub: the host's entry points as loops over the features.

#include "agent/IntercomAgent.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "cloud/SnapshotFeature.h"
#include "cloud/TrunkCommands.h"
#include "commserver/CommserverFeature.h"
#include "configserver/ConfigServerFeature.h"
#include "endpoints/DirectoryFeature.h"
#include "eventlink/AgentMetrics.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/esl_encapsulator.h"
#include "eventlink/event_socket_patron.h"
#include "feature/StateReader.h"
#include "freeswitch/FreeswitchFeature.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/System.h"
#include "sipdomain/SipDomainFeature.h"

// Log lines keep the agent's fixed texts, prefix included ("IntercomAgent::"
// and the operation), which operators' tools match.

namespace qv_videointercom {
namespace {

// System events the agent follows: item removed, name changed, moved,
// project loaded, IP address changed.
constexpr qv::KESTRIN_EVENT kSystemEvents[] = {qv::KE_ITEM_REMOVED, qv::KE_ITEM_NAME_CHANGED,
                                               qv::KE_ITEM_MOVED, qv::KE_PROJECT_LOADED,
                                               qv::KE_IP_ADDRESS_CHANGED};

// The saved state's children and the status' parts, in the order their
// readers know, whichever feature writes them.
const std::vector<std::string> kStateLayout = {"version",
                                               "nextGroupId",
                                               "popup_timeout",
                                               "proxy_type",
                                               "proxy_ctlr_name",
                                               "proxy_ctlr_devid",
                                               "proxy_ctlr_prxid",
                                               "snapshot_uploader_enabled",
                                               "commserver",
                                               "devices",
                                               "exdevices",
                                               "groups",
                                               "use_strict_security"};
// status_report runs the status node through InLayout with this list, so its parts appear in this
// order whichever feature added them. A part a feature adds that is not named here still appears,
// after all the named ones.
const std::vector<std::string> kStatusLayout = {"event_link", "freeswitch", "configuration_server",
                                                "endpoints",  "groups",     "commserver",
                                                "trunk",      "calls"};

// The host lists the command tables in the order they were entered: this
// one, whichever feature owns each command.
const std::vector<std::string> kCommandOrder = {"GET_PROXY_SERVER",
                                                "SET_PROXY_SERVER",
                                                "GET_COMSRVIP",
                                                "SET_COMSRVIP",
                                                "GET_ACL_ADDRS",
                                                "GET_TIMEOUT",
                                                "SET_TIMEOUT",
                                                "GET_STRICT",
                                                "SET_STRICT",
                                                "GET_DEVICES",
                                                "SET_DEVICES",
                                                "GET_EXDEVICES",
                                                "GET_GROUPS",
                                                "GET_GROUP_DEVICES",
                                                "SET_GROUP_DEVICES",
                                                "GET_GROUP_RING_TYPE",
                                                "SET_GROUP_RING_TYPE",
                                                "GET_COMMSERVER_MODE",
                                                "SET_COMMSERVER_MODE",
                                                "GET_COMMSERVER_ADDRESS",
                                                "SET_COMMSERVER_ADDRESS",
                                                "GET_COMMSERVER_CONTROLLERS",
                                                "ADD_COMMSERVER_CONTROLLER",
                                                "EDIT_COMMSERVER_CONTROLLER",
                                                "REMOVE_COMMSERVER_CONTROLLER",
                                                "GET_COMMSERVER_EVENTS",
                                                "ADD_COMMSERVER_EVENT",
                                                "EDIT_COMMSERVER_EVENT",
                                                "REMOVE_COMMSERVER_EVENT",
                                                "SEND_REMOTE_EVENT",
                                                "GET_SNAPSHOT_UPLOADER_ENABLED",
                                                "SET_SNAPSHOT_UPLOADER_ENABLED",
                                                "GET_STATE_LIST",
                                                "GET_DEVICE_LIST",
                                                "GET_EXDEVICE_LIST",
                                                "GET_ENDPOINT_LIST",
                                                "CREATE_GROUP",
                                                "CREATE_CUSTOM_GROUP",
                                                "RENAME_GROUP",
                                                "COPY_GROUP",
                                                "DELETE_GROUP",
                                                "ADD_DEVICE_TO_GROUP",
                                                "DELETE_DEVICE_FROM_GROUP",
                                                "SET_GROUP_STATE",
                                                "ADD_EXDEVICE",
                                                "EDIT_EXDEVICE",
                                                "REMOVE_EXDEVICE",
                                                "ADD_MOBILE_USER",
                                                "SETUP_MOBILE_USER",
                                                "SET_MOBILE_STATE",
                                                "CUSTOM_BUTTON_PRESSED",
                                                "CUSTOM_BUTTON_RELEASED",
                                                "GatewayChanged",
                                                "GetGatewayStatus",
                                                "GatewaySrtp",
                                                "GetGatewaySrtp",
                                                "GatewayTls",
                                                "GetGatewayTls",
                                                "getSipProxyIP",
                                                "setSipProxyIP",
                                                "getFSGateways",
                                                "addUser",
                                                "getUser",
                                                "eraseUser",
                                                "getSipUserGroup",
                                                "applySIPProxyChanges"};

// Where |name| stands in |order|; names it does not hold come last.
std::size_t RankIn(const std::vector<std::string>& order, const std::string& name) {
  // std::find returns end() for a name that is absent, so the distance is then order.size(), one
  // past every listed rank. For example, with kCommandOrder "GET_PROXY_SERVER" ranks 0, while a
  // command missing from the table ranks at the table's size and sorts after every listed one.
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin());
}

// |node|'s children in |layout| order; those the layout does not name follow.
qv::XmlNode::Ptr InLayout(const qv::XmlNode::Ptr& node, const std::vector<std::string>& layout) {
  // Only the name is passed to the new node; it receives the children one by one below.
  auto ordered = qv::CreateXmlNode(node->GetName());
  // rest holds the children not yet placed. Each layout name moves every matching child out of it
  // in its current order, so duplicates stay together. For example, children [groups, x, version,
  // groups] laid out as kStateLayout become [version, groups, groups, x].
  std::vector<qv::XmlNode::Ptr> rest = node->GetChildren();
  for (const std::string& name : layout) {
    for (auto child = rest.begin(); child != rest.end();) {
      if ((*child)->GetName() == name) {
        ordered->AddChild(*child);
        // erase returns the element after the removed one, which is why the iterator advances only
        // in the else branch; advancing after an erase would skip a child.
        child = rest.erase(child);
      } else {
        ++child;
      }
    }
  }
  // Children that no layout name matched keep their original relative order at the end.
  for (const auto& child : rest) ordered->AddChild(child);
  return ordered;
}

}  // namespace

// own_esl_ is declared before every other member the agent holds, so it is destroyed after the
// link, dispatcher, context and features.
IntercomAgent::IntercomAgent(qv::IInstanceManager& instances) : QVBaseAgentDriver(instances, 0) {
  own_esl_ = std::make_unique<esl_encapsulator>();
  construct_(own_esl_.get());
}

// Here own_esl_ stays null: the agent neither creates nor destroys the handle, and the caller's
// object is what the link is given.
IntercomAgent::IntercomAgent(qv::IInstanceManager& instances, esl_encapsulator& handle)
    : QVBaseAgentDriver(instances, 0) {
  construct_(&handle);
}

// After this body the remaining members go in reverse declaration order: context_, events_,
// metrics_, then the agent's link_ reference, and own_esl_ last.
IntercomAgent::~IntercomAgent() {
  // No event may arrive, or wait on the work queue, once the agent is gone.
  link_->stop();
  // The last made go first: what a feature offered on the board stays
  // there for those made after it.
  while (!features_.empty()) features_.pop_back();
}

// Both constructors end here. The event callback reads events_ only when an event arrives, so the
// dispatcher can be made after the link it is given. metrics_ is made before events_ because the
// dispatcher's callback keeps a raw pointer to it. Being declared earlier, metrics_ is also
// destroyed after events_.
void IntercomAgent::construct_(esl_encapsulator* handle) {
  // The device id is read at each post: the host assigns it after construction.
  link_ =
      std::make_shared<event_socket_patron>([this](const esl::Event& event) { events_->dispatch(event); },
                                            [this](std::function<void()> drain) {
                                              // Each drain closure from the link runs on the
                                              // host's work queue for this agent's device id,
                                              // looked up again at every post.
                                              qv::GetKestrin().GetQueue(GetDeviceId()).Post(std::move(drain));
                                            },
                                            handle);
  metrics_ = std::make_unique<AgentMetrics>();
  events_ = std::make_unique<EventDispatcher>(
      link_, [metrics = metrics_.get()](const std::string& name, const std::string& params) {
        metrics->RecordFSEventMetric(name, params);
      });
  // Features get only this context. Through it they reach the agent, the link, the dispatcher and
  // the metrics, and they leave their command entries in it.
  context_ = std::make_unique<AgentContext>(*this, link_, *events_, *metrics_);
  AgentContext& context = *context_;
  // These board slots let a feature rerun the late initialisation, for instance after a retry, or
  // ask for the status report, without holding the agent itself.
  context.board.start_again = [this] { return start_(); };
  context.board.status = [this] { return status_report(); };
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::IntercomAgent");
  // This push order is the order of every loop below: Initialize, RegisterCommands, Prepare,
  // Start, Stop, Release, Save and Restore. The first feature that answers wins in QueryInterface
  // and OnTimerExpired. The destructor removes features in the reverse order.
  features_.push_back(std::make_unique<SipDomainFeature>(context));
  features_.push_back(std::make_unique<CommserverFeature>(context));
  features_.push_back(std::make_unique<DirectoryFeature>(context));
  features_.push_back(std::make_unique<ConfigServerFeature>(context));
  features_.push_back(std::make_unique<FreeswitchFeature>(context));
  features_.push_back(std::make_unique<TrunkCommands>(context));
  features_.push_back(std::make_unique<SnapshotFeature>(context));
}

// The first feature that claims |id| answers with 0, ahead of the base driver. Only ids that no
// feature claims reach the base, whose result is returned as it stands.
int IntercomAgent::QueryInterface(const std::string& id, void** out) {
  for (const auto& feature : features_) {
    if (feature->QueryInterface(id, out)) return 0;
  }
  return QVBaseAgentDriver::QueryInterface(id, out);
}

// The result code is not checked; the pointer comes from whichever feature claims
// kIntercomAgentInterfaceId first.
IIntercomAgent& IntercomAgent::intercom_interface() {
  void* found = nullptr;
  QueryInterface(kIntercomAgentInterfaceId, &found);
  return *static_cast<IIntercomAgent*>(found);
}

// The base driver is initialised first. Then the system-event listeners are registered and the
// saved state is restored, so each feature's Initialize sees its restored values. The result is 0
// whatever the features do.
int IntercomAgent::Initialize(qv::ID::Device device, qv::XmlNode::Ptr& config, qv::XmlNode::Ptr state) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::Initialize");
  QVBaseAgentDriver::Initialize(device, config, state);
  // OnDestroy unregisters this same list of five events.
  for (qv::KESTRIN_EVENT event : kSystemEvents) RegisterListener(*this, event, 0);
  restore_state_(state);
  for (const auto& feature : features_) feature->Initialize();
  return 0;
}

// Features do not register with the host directly: they leave entries in the context, which
// TakeCommands collects. stable_sort then puts them in kCommandOrder, and equal ranks, such as two
// unlisted commands, keep the order the features gave them.
void IntercomAgent::RegisterCommands() {
  QVBaseAgentDriver::RegisterCommands();
  for (const auto& feature : features_) feature->RegisterCommands();
  std::vector<AgentContext::CommandEntry> entries = context_->TakeCommands();
  std::stable_sort(entries.begin(), entries.end(), [](const auto& first, const auto& second) {
    return RankIn(kCommandOrder, first.name) < RankIn(kCommandOrder, second.name);
  });
  for (AgentContext::CommandEntry& entry : entries) {
    // An entry with a request handler is registered as a UI command that returns a reply;
    // otherwise its command handler is registered through RegisterCmd1.
    if (entry.request) {
      RegisterUICmd(entry.name, std::move(entry.request));
    } else {
      RegisterCmd1(entry.name, std::move(entry.command));
    }
  }
}

void IntercomAgent::RegisterVariables() {
  QVBaseAgentDriver::RegisterVariables();
  for (const auto& feature : features_) feature->RegisterVariables();
}

// A false result from start_ is dropped here; a feature can retry later through board.start_again.
void IntercomAgent::LateInitialize() {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::LateInitialize");
  QVBaseAgentDriver::LateInitialize();
  start_();
}

// prepared_ becomes true only once every feature's Prepare has succeeded in a single pass. A
// failure stops the pass at that feature, so the features before it prepare again on the next
// attempt. After that, each call skips preparation and goes straight to Start.
bool IntercomAgent::start_() {
  if (!prepared_) {
    LOG4CPLUS_INFO(
        Log(),
        "IntercomAgent::late_initialize_intercom_ - Attempting final portion of intercom initialization.");
    for (const auto& feature : features_) {
      // The features after the failing one are not asked, and none is started on this call.
      if (!feature->Prepare()) return false;
    }
    LOG4CPLUS_INFO(Log(),
                   "IntercomAgent::late_initialize_intercom_ - Initializing intercom was completed "
                   "successfully, enabling user agents.");
    prepared_ = true;
  }
  LOG4CPLUS_TRACE(
      Log(), "IntercomAgent::late_initialize_intercom_ - Enabling freeswitch and initializing web services");
  // Start runs on every call that reaches this point, including a repeat call after a successful
  // preparation.
  for (const auto& feature : features_) feature->Start();
  return true;
}

// The listeners are removed first. Every feature is stopped before any feature is released, and
// the base driver is torn down last.
void IntercomAgent::OnDestroy() {
  for (qv::KESTRIN_EVENT event : kSystemEvents) UnregisterListener(*this, event, 0);
  for (const auto& feature : features_) feature->Stop();
  for (const auto& feature : features_) feature->Release();
  QVBaseAgentDriver::OnDestroy();
}

void IntercomAgent::OnTimerExpired(qv::ID::Timer id, std::time_t) {
  for (const auto& feature : features_) {
    // A timer belongs to the first feature that returns true, and the search stops there. A timer
    // no feature claims is only traced.
    if (feature->OnTimer(id)) return;
  }
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::OnTimerExpired: timer " << id << " is not the agent's");
}

void IntercomAgent::OnEventFired(qv::ID::Device device, qv::ID::Event event) {
  // Device events are not claimed: every feature sees each one.
  for (const auto& feature : features_) feature->OnDeviceEvent(device, event);
}

void IntercomAgent::OnSystemEvent(const qv::response::IResponse& response, const qv::SystemEventData* data) {
  // An event without data is dropped before any feature sees it.
  if (!data) return;
  for (const auto& feature : features_) feature->OnSystemEvent(response.GetEvent(), *data);
}

qv::XmlNode::Ptr IntercomAgent::GetPersistState(qv::ItemFilterFlags) {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::GetPersistState");
  // The state is built on the work queue through the context, and the call returns what the
  // closure returns. The version is four parts joined by dots: major.minor.build.revision.
  return context_->OnQueue([this] {
    auto state = qv::CreateXmlNode("intercom_agent");
    state->AddChild("version", qv::version::major() + "." + qv::version::minor() + "." +
                                   qv::version::build() + "." + qv::version::revision());
    for (const auto& feature : features_) feature->Save(*state);
    // Features append their children in feature order; this puts "version" first and the rest in
    // kStateLayout order, which is the order the state's readers expect.
    return InLayout(state, kStateLayout);
  });
}

void IntercomAgent::restore_state_(const qv::XmlNode::Ptr& state) {
  if (!state) {
    // No saved state is what a first start has: the host says why, if not.
    LOG4CPLUS_INFO(Log(),
                   "IntercomAgent::restore_state_ Cant restore the peristent state; starting with defaults");
    return;
  }
  // One StateReader is shared by all features, so what each rejects is gathered and logged once,
  // after every feature has read.
  StateReader read(*state);
  for (const auto& feature : features_) feature->Restore(*state, read);
  read.LogRejected();
}

IntercomAgent::Reply IntercomAgent::status_report() const {
  auto status = qv::CreateXmlNode("status");
  for (const auto& feature : features_) feature->Status(*status);
  // Each feature adds its own part to the status, then the parts are put in kStatusLayout order.
  return InLayout(status, kStatusLayout);
}

bool IntercomAgent::SendDtmf(const std::string& aor, const std::string& tone) const {
  // Handled by the event dispatcher; its result is returned unchanged.
  return events_->SendDtmf(aor, tone);
}

}  // namespace qv_videointercom
