// Live FreeSWITCH channels and DTMF on behalf of an endpoint.

#include <algorithm>

#include "agent/IntercomAgent.h"
#include "agent/Log.h"
#include "esl/Event.h"
#include "eventlink/event_socket_patron.h"

namespace qv_videointercom {
namespace {

// "1001@192.168.1.20:5060" gives "1001@192.168.1.20".
std::string WithoutPort(const std::string& uri) {
  return uri.substr(0, uri.find(':'));
}

// Anything else could end the command on the socket or confuse FreeSWITCH.
bool IsDtmf(const std::string& tone) {
  return !tone.empty() && tone.find_first_not_of("0123456789ABCD*#") == std::string::npos;
}

}  // namespace

void IntercomAgent::ManageFreeswitchChannel(const esl::Event& event) {
  const std::string uuid = event.HeaderOr("Unique-ID");
  if (uuid.empty()) return;
  std::lock_guard<std::mutex> lock(freeswitch_channels_mutex_);
  auto channel = std::find_if(freeswitch_channels_.begin(), freeswitch_channels_.end(),
                              [&uuid](const FreeswitchChannel& known) { return known.GetUuid() == uuid; });
  if (channel == freeswitch_channels_.end()) {
    LOG4CPLUS_TRACE(Log(), "IntercomAgent::ManageFreeswitchChannelCreating channel: " << uuid);
    freeswitch_channels_.emplace_back(event_socket_patron_.get(), uuid);
    channel = std::prev(freeswitch_channels_.end());
  }
  // Also the creating event: a leg whose first event is its CHANNEL_CREATE
  // must get its addresses from it.
  channel->Update(event);
}

void IntercomAgent::DeleteFreeswitchChannel(const esl::Event& event) {
  const std::string uuid = event.HeaderOr("Unique-ID");
  if (uuid.empty()) return;
  std::lock_guard<std::mutex> lock(freeswitch_channels_mutex_);
  freeswitch_channels_.erase(
      std::remove_if(freeswitch_channels_.begin(), freeswitch_channels_.end(),
                     [&uuid](const FreeswitchChannel& channel) {
                       LOG4CPLUS_TRACE(Log(), "IntercomAgent::operator()Deleting channel: " << uuid);
                       return channel.GetUuid() == uuid;
                     }),
      freeswitch_channels_.end());
}

std::vector<FreeswitchChannel> IntercomAgent::freeswitch_channels() const {
  std::lock_guard<std::mutex> lock(freeswitch_channels_mutex_);
  return freeswitch_channels_;
}

bool IntercomAgent::SendDtmf(const std::string& aor, const std::string& tone) const {
  LOG4CPLUS_INFO(Log(),
                 "IntercomAgent::SendDtmf - agent: The tone sent was: " << tone << " for aor: " << aor);
  if (!IsDtmf(tone)) {
    LOG4CPLUS_WARN(Log(), "IntercomAgent::SendDtmf - refusing a tone that is not made of DTMF digits");
    return false;
  }
  // An empty address would match every leg that has none.
  if (aor.empty()) return false;
  std::lock_guard<std::mutex> lock(freeswitch_channels_mutex_);
  for (const FreeswitchChannel& channel : freeswitch_channels_) {
    // The caller's tone goes into its own inbound leg.
    if (WithoutPort(channel.GetFromUri()) == aor) {
      channel.SendDtmf(tone);
      return true;
    }
    if (WithoutPort(channel.GetToUri()) != aor) continue;
    // The called endpoint's tone goes into the outbound leg towards it.
    auto leg = std::find_if(
        freeswitch_channels_.begin(), freeswitch_channels_.end(),
        [&channel](const FreeswitchChannel& other) { return other.GetOtherLegUuid() == channel.GetUuid(); });
    if (leg != freeswitch_channels_.end()) {
      leg->SendDtmf(tone);
      return true;
    }
  }
  return false;
}

}  // namespace qv_videointercom
