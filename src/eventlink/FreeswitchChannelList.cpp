#include "eventlink/FreeswitchChannelList.h"

#include "esl/Event.h"
#include "kestrin/Log.h"

namespace qv_videointercom {
namespace {

// "1001@192.168.1.20:5060" gives "1001@192.168.1.20".
std::string WithoutPort(const std::string& uri) {
  return uri.substr(0, uri.find(':'));
}

// FreeSWITCH reports the last state of a channel after its CHANNEL_DESTROY.
bool IsDestroyedState(const esl::Event& event) {
  return event.HeaderOr("Channel-State") == "CS_DESTROY";
}

}  // namespace

FreeswitchChannelList::Change FreeswitchChannelList::Manage(const esl::Event& event) {
  const std::string uuid = event.HeaderOr("Unique-ID");
  if (uuid.empty()) return Change::None;
  std::lock_guard<std::mutex> lock(mutex_);
  auto known = by_uuid_.find(uuid);
  if (IsDestroyedState(event)) {
    if (known == by_uuid_.end()) return Change::None;
    channels_.erase(known->second);
    by_uuid_.erase(known);
    return Change::Removed;
  }
  if (known != by_uuid_.end()) {
    known->second->Update(event);
    return Change::Updated;
  }
  if (event.Type() == esl::EventType::CHANNEL_DESTROY) return Change::None;
  if (channels_.size() >= kMaxChannels) {
    // Its end was missed: a live channel this old is unlikely.
    const FreeswitchChannel& oldest = channels_.front();
    if (std::size_t held = 0; evicted_log_.Allow(&held)) {
      LOG4CPLUS_WARN(Log(), "FreeswitchChannelList: "
                                << kMaxChannels
                                << " channels without an end from FreeSWITCH; forgetting the oldest, "
                                << oldest.GetUuid() << HeldBack(held));
    }
    by_uuid_.erase(oldest.GetUuid());
    channels_.pop_front();
  }
  auto created = channels_.emplace(channels_.end(), link_, uuid);
  by_uuid_.emplace(uuid, created);
  // Also the creating event: a leg whose first event is its CHANNEL_CREATE
  // must get its addresses from it.
  created->Update(event);
  return Change::Created;
}

bool FreeswitchChannelList::Remove(const esl::Event& event) {
  const std::string uuid = event.HeaderOr("Unique-ID");
  if (uuid.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto known = by_uuid_.find(uuid);
  if (known == by_uuid_.end()) return false;
  channels_.erase(known->second);
  by_uuid_.erase(known);
  return true;
}

std::size_t FreeswitchChannelList::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t count = channels_.size();
  by_uuid_.clear();
  channels_.clear();
  return count;
}

bool FreeswitchChannelList::SendDtmf(const std::string& aor, const std::string& tone) const {
  // An empty address would match every leg that has none.
  if (aor.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The first outbound leg of each inbound leg, found in one pass when a
  // called endpoint first needs it.
  std::unordered_map<std::string, const FreeswitchChannel*> legTowards;
  bool legsKnown = false;
  for (const FreeswitchChannel& channel : channels_) {
    // The caller's tone goes into its own inbound leg.
    if (WithoutPort(channel.GetFromUri()) == aor) {
      channel.SendDtmf(tone);
      return true;
    }
    if (WithoutPort(channel.GetToUri()) != aor) continue;
    // The called endpoint's tone goes into the outbound leg towards it.
    if (!legsKnown) {
      for (const FreeswitchChannel& other : channels_) {
        if (!other.GetOtherLegUuid().empty()) legTowards.emplace(other.GetOtherLegUuid(), &other);
      }
      legsKnown = true;
    }
    auto leg = legTowards.find(channel.GetUuid());
    if (leg != legTowards.end()) {
      leg->second->SendDtmf(tone);
      return true;
    }
  }
  return false;
}

std::vector<FreeswitchChannel> FreeswitchChannelList::Channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {channels_.begin(), channels_.end()};
}

std::size_t FreeswitchChannelList::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channels_.size();
}

}  // namespace qv_videointercom
