// Live FreeSWITCH channels and DTMF on behalf of an endpoint.

#include "agent/IntercomAgent.h"
#include "esl/Event.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// Anything else could end the command on the socket or confuse FreeSWITCH.
bool IsDtmf(const std::string& tone) {
  // An empty tone is refused, and so is any character outside the digits, A to D, * and #. For
  // example, "12#" passes, while "1 2" or lowercase "1a" makes find_first_not_of return a position
  // and fails.
  return !tone.empty() && tone.find_first_not_of("0123456789ABCD*#") == std::string::npos;
}

}  // namespace

void IntercomAgent::ManageFreeswitchChannel(const esl::Event& event) {
  // Manage reports what the event did to the channel list. Only a creation or a removal is logged;
  // any other change passes silently.
  switch (freeswitch_channels_->Manage(event)) {
    case FreeswitchChannelList::Change::Created:
      LOG4CPLUS_TRACE(
          Log(), "IntercomAgent::ManageFreeswitchChannelCreating channel: " << event.HeaderOr("Unique-ID"));
      break;
    case FreeswitchChannelList::Change::Removed:
      LOG4CPLUS_TRACE(Log(), "IntercomAgent::operator()Deleting channel: " << event.HeaderOr("Unique-ID"));
      break;
    default:
      break;
  }
}

void IntercomAgent::DeleteFreeswitchChannel(const esl::Event& event) {
  // Remove returns true only when the event's channel was in the list, so an unknown channel logs
  // nothing.
  if (freeswitch_channels_->Remove(event)) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::operator()Deleting channel: " << event.HeaderOr("Unique-ID"));
  }
}

void IntercomAgent::forget_freeswitch_channels_() {
  // Clear returns how many channels it dropped; when it drops none, nothing is logged.
  if (const std::size_t forgotten = freeswitch_channels_->Clear()) {
    LOG4CPLUS_DEBUG(Log(), "IntercomAgent::forget_freeswitch_channels_ - "
                               << forgotten << " channel(s) ended with the link");
  }
}

std::vector<FreeswitchChannel> IntercomAgent::freeswitch_channels() const {
  return freeswitch_channels_->Channels();
}

bool IntercomAgent::SendDtmf(const std::string& aor, const std::string& tone) const {
  LOG4CPLUS_INFO(Log(),
                 "IntercomAgent::SendDtmf - agent: The tone sent was: " << tone << " for aor: " << aor);
  // The tone is checked before the channel list sees it. A refused tone returns false without any
  // channel being touched, and the aor is not looked up.
  if (!IsDtmf(tone)) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::SendDtmf - refusing a tone that is not made of DTMF digits");
    return false;
  }
  return freeswitch_channels_->SendDtmf(aor, tone);
}

}  // namespace qv_videointercom
