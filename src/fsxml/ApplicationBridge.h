#pragma once
// The dialplan action of application "bridge": the legs to ring and the
// variables common to all of them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fsxml/BridgeTarget.h"
#include "kestrin/XmlNode.h"

namespace fsxml {

class XmlText;

// Ring types: legs one after the other, or all at once (any other value).
constexpr std::int32_t kRingSimultaneous = 0;
constexpr std::int32_t kRingSequential = 1;
// Each leg of a sequential bridge rings this many seconds.
constexpr std::int32_t kSequentialLegTimeout = 10;

class ApplicationBridge {
 public:
  ApplicationBridge() = default;
  ApplicationBridge(const ApplicationBridge&) = default;
  ApplicationBridge(ApplicationBridge&&) = default;
  ApplicationBridge& operator=(const ApplicationBridge&) = default;
  ApplicationBridge& operator=(ApplicationBridge&&) = default;
  virtual ~ApplicationBridge() = default;

  // These setters turn on the "{...}" block of variables for all legs.
  std::int32_t RingType() const { return ring_type_; }
  void SetRingType(std::int32_t ringType);
  bool SecureMedia() const { return secure_media_; }
  void SetSecureMedia(bool secure);
  const std::string& DisplayName() const { return display_name_; }
  void SetDisplayName(std::string name);
  const std::string& FullFrom() const { return full_from_; }
  void SetFullFrom(std::string fullFrom);
  // "ignore_early_media=true": no leg's early media ends the others' ringing.
  bool IgnoreEarlyMedia() const { return ignore_early_media_; }
  void SetIgnoreEarlyMedia(bool ignore);
  // What the caller hears until a leg answers ("ringback"), for example a
  // tone "%(2000,4000,440,480)"; empty: nothing.
  const std::string& Ringback() const { return ringback_; }
  void SetRingback(std::string ringback);
  bool GlobalVariables() const { return global_variables_; }

  void AppendTarget(BridgeTarget target) { targets_.push_back(std::move(target)); }
  const std::vector<BridgeTarget>& Targets() const { return targets_; }
  std::size_t TargetCount() const { return targets_.size(); }

  // Builds the bridge data, keeps it as Data() and returns it. On a
  // sequential bridge every leg's timeout becomes kSequentialLegTimeout first.
  const std::string& Render();
  // The data of the last Render(); empty before the first.
  const std::string& Data() const { return data_; }

  // Renders, then appends the "action" element to |parent| (the "condition").
  void AppendTo(qv::XmlNode& parent);
  // Renders, then appends the same element as text.
  void AppendText(XmlText& xml);

 private:
  std::int32_t ring_type_ = kRingSimultaneous;
  bool global_variables_ = false;
  bool secure_media_ = false;
  bool ignore_early_media_ = false;
  std::string ringback_;
  std::string display_name_;
  std::string full_from_;
  std::vector<BridgeTarget> targets_;
  std::string data_;
};

}  // namespace fsxml
