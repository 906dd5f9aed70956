#pragma once
// The door-station snapshot feature on the agent's side: its two host
// commands over the persisted flag, the camera of a calling door station,
// and the snapshot URL of a call, which never holds the call up for longer
// than the "snapshot_deadline_ms" setting.
//
// The lookups run on the agent's work queue; the download and upload run as
// jobs of the host's pool for blocking work, and the URL comes back on the
// queue. The deadline is a timer of the queue on the host clock.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/CameraData.h"
#include "directory/SipDeviceList.h"
#include "feature/IIntercomAgent.h"
#include "kestrin/CmdMessage.h"
#include "kestrin/JobPool.h"
#include "kestrin/QVBaseDriver.h"

namespace qv_videointercom {

class WebUploaderService;

class SnapshotCommands {
 public:
  using Reply = IIntercomAgent::Reply;
  // Stores a snapshot and returns its URL, or empty; runs on a worker.
  using Sender = std::function<std::string(const CameraData&)>;
  // Receives the snapshot URL of a call (empty: none), on the work queue.
  using Ready = std::function<void(const std::string&)>;
  static constexpr std::size_t kMaxUploads = 16;

  // |enabled| is the agent's persisted flag; |devices| its SIP endpoints.
  SnapshotCommands(qv::QVBaseDriver& agent, const SipDeviceList& devices, bool& enabled);
  ~SnapshotCommands();
  SnapshotCommands(const SnapshotCommands&) = delete;
  SnapshotCommands& operator=(const SnapshotCommands&) = delete;

  // "GET_SNAPSHOT_UPLOADER_ENABLED" and "SET_SNAPSHOT_UPLOADER_ENABLED".
  Reply OnReqGetSnapshotUploaderEnabled(const qv::ICmdMessage& message);
  void OnCmdSetSnapshotUploaderEnabled(const qv::ICmdMessage& message);

  // The camera beside the door station |intercomProxyId| (a sibling device
  // driven by "camera.qvi"); proxyId 0 when there is none.
  CameraData generateCameraImageUri(qv::ID::Device intercomProxyId) const;

  // On the work queue: starts the snapshot of a call from |fromAor| when it
  // is a door station with a camera and snapshots are enabled. |ready| runs
  // exactly once on the work queue: at once when there is nothing to fetch,
  // else with the URL or, at the deadline, without one.
  void DoorStationSnapshot(const std::string& fromAor, Ready ready);

  // When snapshots are on and the cloud is configured: makes the cloud
  // uploader, which fetches its token and service locations at once and
  // keeps them, so that a door call makes only its own requests. At the
  // configuration server's start and when snapshots are switched on; they
  // are let go when switched off.
  void Warm();
  // Replaces the cloud uploader (tests).
  void SetSender(Sender sender);
  // Ends the uploads under way and waits for their jobs (the agent's OnDestroy).
  void Stop();

 private:
  struct Call;
  void start_(const CameraData& camera, Ready ready);
  void post_(const std::shared_ptr<Call>& call, std::string url);
  Sender sender_locked_();

  qv::QVBaseDriver& agent_;
  const SipDeviceList& devices_;
  bool& enabled_;

  std::mutex mutex_;
  bool stopping_ = false;
  Sender sender_;
  std::shared_ptr<WebUploaderService> uploader_;  // made by Warm or on first use
  std::list<qv::JobPool::Ticket> uploads_;        // at most kMaxUploads not done
  std::list<qv::ID::Timer> deadlines_;            // killed by Stop; the fired ones pruned
};

}  // namespace qv_videointercom
