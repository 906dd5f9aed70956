#pragma once
// The dialplan document: one extension whose condition always matches, with
// the channel variables of the call and the bridge to its legs.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fsxml/ApplicationBridge.h"
#include "fsxml/ApplicationSet.h"
#include "fsxml/BridgeTarget.h"
#include "kestrin/XmlNode.h"

namespace fsxml {

// Media modes: media through FreeSWITCH, bypassed, or proxied.
constexpr std::int32_t kMediaNormal = 0;
constexpr std::int32_t kMediaBypass = 1;
constexpr std::int32_t kMediaProxy = 2;

// Call types, rendered "doorbell", "pa" and "p2p".
constexpr std::int32_t kCallTypeDoorbell = 0;
constexpr std::int32_t kCallTypePa = 1;
constexpr std::int32_t kCallTypeP2p = 2;

class Dialplan {
 public:
  explicit Dialplan(std::string contextName);
  // Made for one answer and moved, never copied.
  Dialplan(const Dialplan&) = delete;
  Dialplan& operator=(const Dialplan&) = delete;
  Dialplan(Dialplan&&) = default;
  Dialplan& operator=(Dialplan&&) = default;
  virtual ~Dialplan() = default;

  const std::string& ContextName() const { return context_name_; }

  bool PreAnswer() const;
  void SetPreAnswer(bool preAnswer);
  // kMediaNormal, kMediaBypass or kMediaProxy; other values change nothing.
  std::int32_t MediaMode() const;
  void SetMediaMode(std::int32_t mode);
  // Ignore early media from the legs ("ignore_early_media" "broadcast").
  bool Broadcast() const;
  void SetBroadcast(bool broadcast);
  // Seconds; rendered only when greater than 0.
  std::int32_t CallTimeout() const;
  void SetCallTimeout(std::int32_t seconds);
  bool PushOnly() const;
  void SetPushOnly(bool pushOnly);

  const std::string& Group() const { return group_.Value(); }
  void SetGroup(std::string group) { group_.SetText(std::move(group)); }
  // Overwritten on rendering by the text of a call type from 0 to 2.
  const std::string& CallTypeHeader() const { return call_type_header_.Value(); }
  void SetCallTypeHeader(std::string text) { call_type_header_.SetText(std::move(text)); }
  const std::string& ControllerId() const { return controller_id_.Value(); }
  void SetControllerId(std::string id) { controller_id_.SetText(std::move(id)); }
  const std::string& SnapshotUrl() const { return snapshot_url_.Value(); }
  void SetSnapshotUrl(std::string url) { snapshot_url_.SetText(std::move(url)); }
  const std::string& OriginatingUserAgent() const { return originating_user_agent_.Value(); }
  void SetOriginatingUserAgent(std::string userAgent) {
    originating_user_agent_.SetText(std::move(userAgent));
  }

  // kEarlyMediaVideo, kEarlyMediaAudio, kEarlyMediaNone or kEarlyMediaNotSet.
  std::int32_t EarlyMediaMode() const { return early_media_mode_; }
  void SetEarlyMediaMode(std::int32_t mode) { early_media_mode_ = mode; }
  std::int32_t CallType() const { return call_type_; }
  void SetCallType(std::int32_t callType) { call_type_ = callType; }

  // The bridge.
  std::int32_t RingType() const { return bridge_.RingType(); }
  void SetRingType(std::int32_t ringType) { bridge_.SetRingType(ringType); }
  bool SecureMedia() const { return bridge_.SecureMedia(); }
  void SetSecureMedia(bool secure) { bridge_.SetSecureMedia(secure); }
  const std::string& CallerDisplayName() const { return bridge_.DisplayName(); }
  void SetCallerDisplayName(std::string name) { bridge_.SetDisplayName(std::move(name)); }
  const std::string& FullFrom() const { return bridge_.FullFrom(); }
  void SetFullFrom(std::string fullFrom) { bridge_.SetFullFrom(std::move(fullFrom)); }
  bool IgnoreEarlyMedia() const { return bridge_.IgnoreEarlyMedia(); }
  void SetIgnoreEarlyMedia(bool ignore) { bridge_.SetIgnoreEarlyMedia(ignore); }
  // What the caller hears until a leg answers, for example the tone
  // "%(2000,4000,440,480)"; empty: nothing. A channel variable set before
  // the bridge: FreeSWITCH reads it from the calling channel, not from the
  // bridge's variables.
  const std::string& Ringback() const { return ringback_.Value(); }
  void SetRingback(std::string ringback) { ringback_.SetText(std::move(ringback)); }
  bool GlobalVariables() const { return bridge_.GlobalVariables(); }
  void AppendTarget(BridgeTarget target) { bridge_.AppendTarget(std::move(target)); }
  std::size_t TargetCount() const { return bridge_.TargetCount(); }
  const ApplicationBridge& Bridge() const { return bridge_; }

  // Not const: rendering writes the call type into its header and renders the
  // bridge (see ApplicationBridge::Render).
  qv::XmlNode::Ptr ToXml();
  // The same document as ToXml()'s, written straight as text.
  std::string OuterXml();

 private:
  // Calls |visit| on each action that renders, in the document's order.
  template <typename Visit>
  void visit_actions_(Visit&& visit);

  std::string context_name_;
  ApplicationSet pre_answer_;
  ApplicationSet bypass_media_;
  ApplicationSet proxy_media_;
  ApplicationSet ignore_early_media_;
  ApplicationSet call_timeout_;
  ApplicationSet connection_;
  ApplicationSet group_;
  ApplicationSet call_type_header_;
  ApplicationSet controller_id_;
  ApplicationSet snapshot_url_;
  ApplicationSet originating_user_agent_;
  ApplicationSet ringback_;
  ApplicationBridge bridge_;
  std::int32_t early_media_mode_ = kEarlyMediaNotSet;
  std::int32_t call_type_ = kCallTypeP2p;
};

}  // namespace fsxml
