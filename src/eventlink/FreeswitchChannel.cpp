/*
 * Holds what one channel's CHANNEL_CREATE reports and turns a DTMF request into a uuid_recv_dtmf
 * command queued on the link.
 */
#include "eventlink/FreeswitchChannel.h"

#include "esl/Event.h"
#include "eventlink/event_socket_patron.h"
#include "kestrin/Log.h"

namespace qv_videointercom {

FreeswitchChannel::FreeswitchChannel(event_socket_patron* link, std::string uuid)
    : link_(link), uuid_(std::move(uuid)) {}

void FreeswitchChannel::Update(const esl::Event& event) {
  if (event.Type() != esl::EventType::CHANNEL_CREATE) return;
  const std::string direction = event.HeaderOr("Call-Direction");
  // Only an inbound leg records the SIP URIs, and only an outbound leg records its other leg's
  // uuid; any other direction leaves all fields unchanged.
  if (direction == "inbound") {
    from_uri_ = event.HeaderOr("variable_sip_from_uri");
    to_uri_ = event.HeaderOr("variable_sip_to_uri");
  } else if (direction == "outbound") {
    other_leg_uuid_ = event.HeaderOr("Other-Leg-Unique-ID");
  }
}

void FreeswitchChannel::SendDtmf(const std::string& tone) const {
  LOG4CPLUS_TRACE(Log(),
                  "FreeswitchChannel ::SendDtmf  Sending tone: " << tone << " to channel ID: " << uuid_);
  // The tone is not checked here: uuid "abc" and tone "12#" give "uuid_recv_dtmf abc 12#@250".
  link_->queue_command("uuid_recv_dtmf " + uuid_ + " " + tone + "@250");
}

}  // namespace qv_videointercom
