#pragma once
// One live FreeSWITCH channel (call leg), as far as DTMF needs it: who calls
// whom on an inbound leg, and which inbound leg an outbound leg belongs to.

#include <string>

namespace esl {
class Event;
}

namespace qv_videointercom {

class event_socket_patron;

class FreeswitchChannel {
 public:
  FreeswitchChannel(event_socket_patron* link, std::string uuid);

  // Takes the addresses from a CHANNEL_CREATE; other events change nothing.
  void Update(const esl::Event& event);
  // Queues "uuid_recv_dtmf": FreeSWITCH plays the tones as if pressed on
  // this leg's endpoint.
  void SendDtmf(const std::string& tone) const;

  std::string GetUuid() const { return uuid_; }
  std::string GetToUri() const { return to_uri_; }
  std::string GetFromUri() const { return from_uri_; }
  std::string GetOtherLegUuid() const { return other_leg_uuid_; }

 private:
  event_socket_patron* link_;
  std::string uuid_;
  std::string to_uri_;
  std::string from_uri_;
  std::string other_leg_uuid_;
};

}  // namespace qv_videointercom
