#pragma once
// What the FreeSWITCH documents are made from: the agent's directory, its
// settings and the comm-server state, gathered in one place so that the
// keepers never reach the agent: it fills these, tests build them directly.

#include <functional>
#include <string>
#include <vector>

#include "directory/CommserverView.h"
#include "directory/ExternalDeviceList.h"
#include "directory/GroupTable.h"
#include "directory/SipDeviceList.h"
#include "fsconfig/EarlyMediaSetting.h"
#include "kestrin/ConfigManager.h"
#include "kestrin/XmlNode.h"

namespace qv_videointercom {

// The host settings the documents name. An empty setting reads as its
// default: "stun:" alone or an empty directory would break a profile.
struct DocumentSettings {
  std::string stunRelay = qv::ConfigManager::DefaultOf("stun_relay");
  std::string tlsCertDir = qv::ConfigManager::DefaultOf("tls_cert_dir");
  std::string overrideGatewayFile = qv::ConfigManager::DefaultOf("override_gateway_file");
  FreeswitchEarlyMedia earlyMedia = FreeswitchEarlyMedia::kBroadcast;

  // "stun_relay", "tls_cert_dir", "override_gateway_file",
  // "freeswitch_early_media" (a value it does not know reads as the default;
  // the host refuses one at start).
  static DocumentSettings From(const qv::ConfigManager& config);
};

// The cloud trunk's gateway document for the "external" profile, or null
// while the trunk has none to offer (no valid token, FreeSWITCH not ready).
// Called on the agent's work queue; the agent, which owns the trunk and the
// event socket link, fills it.
using TrunkGatewaySource = std::function<qv::XmlNode::Ptr()>;

// The view of the keepers that run on the agent's work queue: the directory
// by reference (read where it is changed), everything else copied.
struct DocumentSources {
  DocumentSources(const SipDeviceList& devices, const ExternalDeviceList& exdevices, const GroupTable& table)
      : sipDevices(devices), externalDevices(exdevices), groups(table) {}

  const SipDeviceList& sipDevices;
  const ExternalDeviceList& externalDevices;
  const GroupTable& groups;
  // The SIP domain of every endpoint.
  std::string proxyAddress = "127.0.0.1";
  bool strictSecurity = false;
  std::string controllerId;
  CommserverView commserver;
  DocumentSettings settings;
  // Empty: no trunk.
  TrunkGatewaySource trunkGateways;
};

// The view of the access-list producer, which runs on a thread of its own:
// copies only.
struct AclSources {
  CommserverView commserver;
  // The cloud trunk's SIP server; empty until located.
  std::string trunkSipHost;
  std::string overrideGatewayFile = qv::ConfigManager::DefaultOf("override_gateway_file");
};

}  // namespace qv_videointercom
