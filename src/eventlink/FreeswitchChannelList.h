#pragma once
// The live FreeSWITCH channels, in the order they appeared, found by their
// uuid in constant time: a flood of calls costs the same per event as one.
// Drivers look channels up from their own threads, so the list has its own
// lock. A switch that never reports the end of its channels cannot grow the
// list past kMaxChannels: the oldest makes way.

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "eventlink/FreeswitchChannel.h"
#include "eventlink/LogThrottle.h"

namespace esl {
class Event;
}

namespace qv_videointercom {

class event_socket_patron;

class FreeswitchChannelList {
 public:
  enum class Change { None, Created, Updated, Removed };
  // A home runs a few dozen legs at once; FreeSWITCH itself caps sessions.
  static constexpr std::size_t kMaxChannels = 512;

  explicit FreeswitchChannelList(event_socket_patron* link) : link_(link) {}

  // Applies a channel event: the first event of a uuid creates its record,
  // every event updates it. A channel FreeSWITCH reports as destroyed gets
  // no record, and loses the one it had.
  Change Manage(const esl::Event& event);
  // Removes the record of the event's uuid; false when there was none.
  bool Remove(const esl::Event& event);
  // The channels are gone with the switch or the link: forgets them all and
  // returns how many there were.
  std::size_t Clear();

  // Queues the tone on the caller's own leg when |aor| is a caller, else on
  // the leg towards |aor| when it is the called endpoint; false when no
  // channel fits.
  bool SendDtmf(const std::string& aor, const std::string& tone) const;

  std::vector<FreeswitchChannel> Channels() const;
  std::size_t Size() const;

 private:
  using Records = std::list<FreeswitchChannel>;

  event_socket_patron* link_;
  mutable std::mutex mutex_;
  Records channels_;
  std::unordered_map<std::string, Records::iterator> by_uuid_;
  LogThrottle evicted_log_;
};

}  // namespace qv_videointercom
