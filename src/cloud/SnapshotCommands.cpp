/*
 * Finds the camera beside a calling door station and runs its snapshot upload as a job of the
 * host's pool, bounding how long the call waits. DoorStationSnapshot filters out disabled, unknown
 * or camera-less callers; start_ then submits a job that calls the Sender and hands the URL back
 * to the queue through post_, while a queue timer fires at the deadline. The shared Call's
 * delivered flag lets whichever comes first run ready. mutex_ guards the stopping flag, sender,
 * uploader and both lists, which Stop, the commands and start_ share.
 */
#include "cloud/SnapshotCommands.h"

#include <utility>

#include "cloud/WebUploaderService.h"
#include "feature/MessageParams.h"
#include "kestrin/Kestrin.h"
#include "kestrin/Log.h"
#include "kestrin/WorkQueue.h"
#include "kestrin/cloud/CloudConfig.h"

// Log lines keep the agent's fixed texts, prefix included ("IntercomAgent::"
// and the operation), which operators' tools match.

namespace qv_videointercom {
namespace {

constexpr int kSiteType = 6;    // a host device that groups a door's devices
constexpr int kDeviceType = 7;  // a driven device
const char* const kCameraDriver = "camera.qvi";

// Read at every call, so a changed setting applies to the next call; zero or below gives 2000 ms.
std::chrono::milliseconds Deadline() {
  const int ms = qv::GetKestrin().GetConfigManager().GetInt("snapshot_deadline_ms");
  return std::chrono::milliseconds(ms > 0 ? ms : 2000);
}

}  // namespace

// One call waiting for its URL; touched on the work queue only.
struct SnapshotCommands::Call {
  Ready ready;
  bool delivered = false;
  qv::ID::Timer deadline = 0;
};

SnapshotCommands::SnapshotCommands(qv::QVBaseDriver& agent, const SipDeviceList& devices, bool& enabled)
    : agent_(agent), devices_(devices), enabled_(enabled) {}

SnapshotCommands::~SnapshotCommands() {
  Stop();
}

IIntercomAgent::Reply SnapshotCommands::OnReqGetSnapshotUploaderEnabled(const qv::ICmdMessage&) {
  return qv::CreateXmlNode("snapshot_uploader_enabled", enabled_ ? "true" : "false");
}

void SnapshotCommands::OnCmdSetSnapshotUploaderEnabled(const qv::ICmdMessage& message) {
  const std::optional<bool> enabled = BoolParam(message, "snapshot_uploader_enabled");
  if (!enabled) {
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::OnReqSetSnapshotUploaderEnabled - snapshot_uploader_enabled is "
                   "missing or not a boolean");
    return;
  }
  // Written through the reference into the agent's persisted flag.
  enabled_ = *enabled;
  LOG4CPLUS_INFO(Log(), "IntercomAgent::OnReqSetSnapshotUploaderEnabled - Snapshot Uploader Enabled: "
                            << (enabled_ ? "true" : "false"));
  if (enabled_) {
    Warm();
    return;
  }
  // Switched off: no more cloud traffic for snapshots; uploads under way
  // end without a URL.
  std::shared_ptr<WebUploaderService> uploader;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!uploader_) return;
    // The uploader is taken under the lock and stopped after it is released. Clearing sender_
    // makes the next Warm or call build a new uploader; a sender given by SetSender is dropped as
    // well.
    uploader = std::exchange(uploader_, nullptr);
    sender_ = nullptr;
  }
  uploader->Stop();
}

void SnapshotCommands::Warm() {
  if (!enabled_ || !qv::cloud::CloudConfig::FromSettings(qv::GetKestrin().GetConfigManager()).Enabled())
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  // After Stop no uploader is made.
  if (!stopping_) sender_locked_();
}

// The door station must be a driven device (type 7) under a site (type 6); the first sibling in
// Devices() order with the camera driver is taken.
CameraData SnapshotCommands::generateCameraImageUri(qv::ID::Device intercomProxyId) const {
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::generateCameraImageUri intercomProxyId: " << intercomProxyId);
  CameraData camera;
  qv::Kestrin& host = qv::GetKestrin();
  const qv::DeviceInfo* device = host.GetDevice(intercomProxyId);
  if (!device || device->type != kDeviceType) return camera;
  const qv::DeviceInfo* parent = host.GetDevice(device->parent);
  if (!parent || parent->type != kSiteType) return camera;
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::generateCameraImageUri parent ID: " << parent->id);
  for (qv::ID::Device id : host.Devices()) {
    const qv::DeviceInfo* child = host.GetDevice(id);
    if (child && child->parent == parent->id && child->driverFile == kCameraDriver) {
      camera.proxyId = id;
      break;
    }
  }
  if (camera.proxyId == 0) return camera;
  LOG4CPLUS_TRACE(Log(), "IntercomAgent::generateCameraImageUri proxyID: " << camera.proxyId);

  // A camera that does not answer GET_PROPERTIES is reported as none, so no snapshot is tried.
  auto properties =
      agent_.SendUIRequestCommand(camera.proxyId, std::make_shared<qv::CmdMessage>("GET_PROPERTIES"));
  if (!properties) {
    camera.proxyId = 0;
    return camera;
  }
  // Only the exact text "True" turns authentication on.
  if (properties->GetChildData("authentication_required") == "True") {
    camera.authenticationRequired = true;
    camera.username = properties->GetChildData("username");
    camera.password = properties->GetChildData("password");
  }
  auto query = std::make_shared<qv::CmdMessage>("GET_SNAPSHOT_QUERY_STRING");
  query->AddParam("SIZE_X", "STRING", "1280");
  query->AddParam("SIZE_Y", "STRING", "720");
  auto reply = agent_.SendUIRequestCommand(camera.proxyId, query);
  std::string path = reply ? reply->GetData() : std::string();
  // Cameras answer with or without the leading slash.
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  camera.imageUri = "http://" + properties->GetChildData("address") + ":" +
                    properties->GetChildData("http_port") + "/" + path;
  return camera;
}

// Each early exit runs ready at once with an empty URL, before any job or timer exists, keeping
// ready's exactly-once rule.
void SnapshotCommands::DoorStationSnapshot(const std::string& fromAor, Ready ready) {
  if (!enabled_) {
    ready(std::string());
    return;
  }
  SharedSipDevice caller = devices_.FindByKey(fromAor);
  if (!caller || !caller->IsDoorStation()) {
    ready(std::string());
    return;
  }
  CameraData camera = generateCameraImageUri(caller->Id());
  if (camera.proxyId == 0) {
    ready(std::string());
    return;
  }
  LOG4CPLUS_TRACE(
      Log(), "HttpServer::handle_dialplan(FROM) Camera Image URI is: " << RedactSecrets(camera.imageUri));
  start_(camera, std::move(ready));
}

void SnapshotCommands::SetSender(Sender sender) {
  std::lock_guard<std::mutex> lock(mutex_);
  sender_ = std::move(sender);
}

// The caller holds mutex_. A sender given by SetSender is kept; otherwise one wrapping a new
// uploader is made, and the lambda holds its own shared_ptr, so a job keeps the uploader alive
// after uploader_ is dropped.
SnapshotCommands::Sender SnapshotCommands::sender_locked_() {
  if (!sender_) {
    uploader_ = std::make_shared<WebUploaderService>(
        WebUploaderSettings::FromHost(qv::GetKestrin(), agent_.GetDeviceId()));
    sender_ = [uploader = uploader_](const CameraData& camera) { return uploader->Send(camera); };
  }
  return sender_;
}

// Finished tickets are pruned before counting, so kMaxUploads caps the uploads still running;
// beyond it, or once stopping, the call goes on without a snapshot.
void SnapshotCommands::start_(const CameraData& camera, Ready ready) {
  auto call = std::make_shared<Call>();
  call->ready = std::move(ready);
  qv::Kestrin& host = qv::GetKestrin();
  std::unique_lock<std::mutex> lock(mutex_);
  uploads_.remove_if([](const qv::JobPool::Ticket& upload) { return upload->Done(); });
  if (stopping_ || uploads_.size() >= kMaxUploads) {
    // The lock is released before ready runs, so ready may call back into this object.
    lock.unlock();
    LOG4CPLUS_WARN(Log(), "IntercomAgent::DoorStationSnapshot - "
                              << kMaxUploads << " snapshots under way; this call goes without one");
    call->ready(std::string());
    return;
  }
  Sender send = sender_locked_();
  // The job captures the sender by value, so a later change to sender_ does not reach it; a throw
  // is logged and posted as an empty URL, so ready still runs.
  qv::JobPool::Ticket upload = host.GetJobPool().Submit([this, call, camera, send] {
    std::string url;
    try {
      url = send(camera);
    } catch (const std::exception& e) {
      LOG4CPLUS_ERROR(Log(), "IntercomAgent::DoorStationSnapshot - the upload failed: " << e.what());
    }
    post_(call, std::move(url));
  });
  if (!upload) {
    lock.unlock();
    LOG4CPLUS_ERROR(Log(),
                    "IntercomAgent::DoorStationSnapshot - no snapshot thread: the pool for blocking "
                    "work is full");
    call->ready(std::string());
    return;
  }
  uploads_.push_back(std::move(upload));
  // On the queue, as the URL's delivery: set before that can run.
  call->deadline = host.AddQueueTimer(agent_.GetDeviceId(), Deadline(), [call] {
    // Both the timer and the posted delivery check and set delivered on the queue, so the first
    // wins and the other returns. Example: with a 2000 ms deadline, a URL posted after 2.5 s is
    // dropped.
    if (call->delivered) return;
    call->delivered = true;
    LOG4CPLUS_WARN(Log(),
                   "IntercomAgent::DoorStationSnapshot - no snapshot URL within the deadline; the call "
                   "is routed without one");
    call->ready(std::string());
  });
  // Fired timers are pruned here so that the list holds only armed deadlines for Stop to kill.
  deadlines_.remove_if([&host](qv::ID::Timer id) { return !host.TimerArmed(id); });
  deadlines_.push_back(call->deadline);
}

// Called on a job thread; the delivery itself runs on the agent's queue, where Call is touched, so
// delivered needs no lock.
void SnapshotCommands::post_(const std::shared_ptr<Call>& call, std::string url) {
  qv::GetKestrin().GetQueue(agent_.GetDeviceId()).Post([call, url = std::move(url)] {
    if (call->delivered) return;
    call->delivered = true;
    // Killing the deadline keeps it from firing after the URL has been delivered.
    qv::GetKestrin().KillTimer(call->deadline);
    if (url.empty()) {
      LOG4CPLUS_DEBUG(Log(), "IntercomAgent::DoorStationSnapshot - routing without a snapshot URL");
    }
    call->ready(url);
  });
}

// Sets stopping_ so start_ and Warm add nothing, stops the uploader, then waits for each job with
// the lock released. The deadlines are killed last; without a host instance they are only
// forgotten. A second call finds nothing left to wait for.
void SnapshotCommands::Stop() {
  std::shared_ptr<WebUploaderService> uploader;
  std::list<qv::JobPool::Ticket> uploads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    uploader = uploader_;
    uploads.swap(uploads_);  // none is added once stopping
  }
  if (uploader) uploader->Stop();
  for (const qv::JobPool::Ticket& upload : uploads) upload->Wait();
  std::lock_guard<std::mutex> lock(mutex_);
  if (qv::Kestrin* host = qv::Kestrin::Instance()) {
    for (qv::ID::Timer id : deadlines_) host->KillTimer(id);
  }
  deadlines_.clear();
}

}  // namespace qv_videointercom
