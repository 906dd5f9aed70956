#pragma once
// What the configuration server asks of the agent: one document per kind of
// FreeSWITCH lookup, the address FreeSWITCH calls from, and the door-station
// snapshot of a call. The server only routes; the agent produces.

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace qv_videointercom {

// The form fields of one request, first occurrence of each name. Names are
// looked up as views too: a lookup by a literal makes no string.
using FormFields = std::map<std::string, std::string, std::less<>>;

class IConfigurationDocuments {
 public:
  virtual ~IConfigurationDocuments() = default;

  // Each runs on the agent's work queue and returns the outer XML of the
  // document (no declaration line; the server adds it where FreeSWITCH
  // expects one). A throw is answered with the not-found document.

  // sofia.conf.
  virtual std::string SofiaConfig() = 0;
  // The directory user |aor| (user "@" domain) for digest authentication or
  // a "user/" dial string.
  virtual std::string SipUser(const std::string& aor) = 0;
  // The same answer on the server's own thread, without a round through the
  // work queue, from a copy the queue made (see UserCopy); nothing when
  // there is no such copy or the directory has changed since, and the server
  // then asks SipUser. Touches no agent state.
  virtual std::optional<std::string> SipUserNow(const std::string& /*aor*/) { return std::nullopt; }
  // The directory document carrying the gateways of SIP profile |profile|.
  virtual std::string Gateways(const std::string& profile) = 0;
  // The snapshot URL for a call from |fromAor|, handed to |ready| exactly
  // once on the work queue: at once (empty) unless the caller is a door
  // station with a camera and snapshots are enabled, else when the upload
  // ends or its deadline passes (empty when it failed or was too slow).
  virtual void DoorStationSnapshot(const std::string& fromAor,
                                   std::function<void(const std::string&)> ready) = 0;
  // The dialplan of a call; |snapshotUrl| is DoorStationSnapshot's answer.
  virtual std::string Dialplan(const FormFields& fields, const std::string& snapshotUrl) = 0;

  // acl.conf in two steps: this one runs on the work queue and copies what
  // the lists are made from; the job it returns builds them on a thread of
  // its own (name resolution may block there) and must not touch the agent.
  virtual std::function<std::string()> PrepareAcl() = 0;

  // On the work queue: FreeSWITCH now calls from |address|.
  virtual void SetSipProxyIP(const std::string& address) = 0;
};

}  // namespace qv_videointercom
