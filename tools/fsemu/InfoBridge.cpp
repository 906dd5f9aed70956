/*
 * Relays SEND_INFO commands between two EslServers. Each server's command callback hands the
 * command to a shared Queue, which turns it into RECV_INFO headers addressed to the other server.
 * A dedicated thread pops the entries and emits them. The Queue is held by shared_ptr and copied
 * into the thread and both callbacks, so a callback still running on a server thread after the
 * bridge is destroyed still holds a live Queue. The Queue's mutex guards pending, delivered and
 * stopping.
 */
#include "fsemu/InfoBridge.h"

#include <utility>

namespace fsemu {
namespace {

// Cap on queued deliveries; Relay discards any command that arrives while this many are waiting.
constexpr std::size_t kMaxPending = 1024;

// "sip:user@host:port;params" -> user and host.
void SplitUri(const std::string& uri, std::string* user, std::string* host) {
  std::string rest = uri.compare(0, 4, "sip:") == 0 ? uri.substr(4) : uri;
  const std::size_t at = rest.find('@');
  *user = at == std::string::npos ? std::string() : rest.substr(0, at);
  rest = at == std::string::npos ? rest : rest.substr(at + 1);
  *host = rest.substr(0, rest.find_first_of(":;>"));
}

std::string HeaderOf(const EslCommand& command, const char* name) {
  const std::string* value = esl::FindHeader(command.headers, name);
  return value ? *value : std::string();
}

}  // namespace

InfoBridge::InfoBridge(EslServer& first, EslServer& second,
                       const std::function<void(int side, const EslCommand& command)>& observe)
    : first_(first), second_(second) {
  // The thread starts before the callbacks are installed, so the first relayed command already has
  // a consumer.
  thread_ = std::thread([queue = queue_] { queue->Run(); });
  first_.SetCommandCallback([queue = queue_, to = &second_, observe](const EslCommand& command) {
    if (observe) observe(0, command);
    queue->Relay(*to, command);
  });
  second_.SetCommandCallback([queue = queue_, to = &first_, observe](const EslCommand& command) {
    if (observe) observe(1, command);
    queue->Relay(*to, command);
  });
}

InfoBridge::~InfoBridge() {
  // The callbacks are removed first, so no new entries arrive while the thread is being stopped.
  first_.SetCommandCallback(nullptr);
  second_.SetCommandCallback(nullptr);
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->changed.notify_all();
  thread_.join();
}

std::size_t InfoBridge::Delivered() const {
  std::lock_guard<std::mutex> lock(queue_->mutex);
  return queue_->delivered;
}

esl::HeaderList InfoBridge::RecvInfoHeaders(const EslCommand& sent) {
  std::string fromUser, fromHost, toUser, toHost;
  SplitUri(HeaderOf(sent, "from-uri"), &fromUser, &fromHost);
  SplitUri(HeaderOf(sent, "to-uri"), &toUser, &toHost);
  // As a real switch reports an INFO outside a call: the From, To and
  // Contact (its sending profile, "mod_sofia@" its address), and no
  // address the INFO came from.
  return {{"Event-Name", "RECV_INFO"},       {"SIP-Content-Type", HeaderOf(sent, "content-type")},
          {"SIP-From-User", fromUser},       {"SIP-From-Host", fromHost},
          {"SIP-To-User", toUser},           {"SIP-To-Host", toHost},
          {"SIP-Contact-User", "mod_sofia"}, {"SIP-Contact-Host", fromHost}};
}

void InfoBridge::Queue::Relay(EslServer& to, const EslCommand& command) {
  // Only an exact "sendevent SEND_INFO" line that the server neither dropped nor ignored is
  // relayed; every other command is only observed.
  if (command.dropped || command.ignored || command.line != "sendevent SEND_INFO") return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // As the network would: what the other side cannot take in is lost.
    if (stopping || pending.size() >= kMaxPending) return;
    pending.push_back({&to, RecvInfoHeaders(command), command.body});
  }
  changed.notify_all();
}

void InfoBridge::Queue::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  while (true) {
    changed.wait(lock, [this] { return stopping || !pending.empty(); });
    // Stopping ends the loop at once, discarding whatever is still pending.
    if (stopping) return;
    Pending next = std::move(pending.front());
    pending.pop_front();
    // The lock is released during EmitEvent, so Relay on either server thread can keep queuing
    // while a delivery is in progress.
    lock.unlock();
    const int clients = next.to->EmitEvent(next.headers, next.body);
    lock.lock();
    // Only deliveries that reached at least one client are counted.
    if (clients > 0) ++delivered;
  }
}

}  // namespace fsemu
