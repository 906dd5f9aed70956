// The handler table on its own: a link that is never started, and a work
// queue run by hand.

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "esl/Event.h"
#include "eventlink/EventDispatcher.h"
#include "eventlink/event_socket_patron.h"

namespace eventlink_test {
namespace {

using Strings = std::vector<std::string>;
using qv_videointercom::event_socket_patron;
using qv_videointercom::EventDispatcher;

class Dispatcher : public ::testing::Test {
 protected:
  // Members are initialised in declaration order (queue, link, events). The link's dispatch lambda
  // reaches events only when work runs later, after construction has finished.
  Dispatcher()
      : link(std::make_shared<event_socket_patron>(
            [this](const esl::Event& event) { events->dispatch(event); },
            [this](std::function<void()> work) { queue.push_back(std::move(work)); }, nullptr)),
        events(std::make_unique<EventDispatcher>(
            link, [this](const std::string& name, const std::string&) { metrics.push_back(name); })) {}

  // Runs queued work until none is left, including work queued by work that already ran.
  void Deliver(std::unique_ptr<esl::Event> event) {
    events->post(std::move(event));
    while (!queue.empty()) {
      auto work = std::move(queue.front());
      queue.pop_front();
      work();
    }
  }
  void Deliver(esl::EventType type, const std::string& subclass = "") {
    Deliver(esl::Event::Create(type, subclass));
  }
  // Channel events carry Unique-ID, which the dispatcher uses to track channels.
  static std::unique_ptr<esl::Event> Channel(esl::EventType type, const std::string& uuid) {
    auto event = esl::Event::Create(type);
    event->AddHeader("Unique-ID", uuid);
    return event;
  }

  std::deque<std::function<void()>> queue;
  std::shared_ptr<event_socket_patron> link;
  std::unique_ptr<EventDispatcher> events;
  Strings metrics;
  Strings heard;
};

TEST_F(Dispatcher, HandlersRegisteredByNameOrSubclassHearTheirEventsOnly) {
  events->on_event(esl::EventType::RECV_INFO,
                   [this](const esl::Event&, const std::string& body) { heard.push_back("info " + body); });
  events->on_custom("sofia::register",
                    [this](const esl::Event&, const std::string&) { heard.push_back("register"); });
  // The false argument leaves this subclass out of the link's subscriptions (count 0 below), yet
  // its handler still hears the event.
  events->on_custom(
      "sofia::gateway_add", [this](const esl::Event&, const std::string&) { heard.push_back("add"); }, false);
  auto info = esl::Event::Create(esl::EventType::RECV_INFO);
  info->SetBody("line\none");
  Deliver(std::move(info));
  Deliver(esl::EventType::CUSTOM, "sofia::register");
  Deliver(esl::EventType::CUSTOM, "sofia::gateway_add");
  Deliver(esl::EventType::CUSTOM, "sofia::expire");
  Deliver(esl::EventType::HEARTBEAT);
  // The newline is gone from the RECV_INFO body the handler receives; events with no handler, such
  // as sofia::expire and HEARTBEAT, reach nobody.
  EXPECT_EQ(heard, (Strings{"info lineone", "register", "add"}));

  const auto subscriptions = link->subscriptions();
  EXPECT_EQ(subscriptions.count("RECV_INFO"), 1u);
  EXPECT_EQ(subscriptions.count("CUSTOM sofia::register"), 1u);
  EXPECT_EQ(subscriptions.count("CUSTOM sofia::gateway_add"), 0u);
}

TEST_F(Dispatcher, AFailingHandlerLeavesTheOthersToRun) {
  events->on_custom("sofia::register",
                    [](const esl::Event&, const std::string&) { throw std::runtime_error("broken"); });
  events->on_custom("sofia::register",
                    [this](const esl::Event&, const std::string&) { heard.push_back("second"); });
  Deliver(esl::EventType::CUSTOM, "sofia::register");
  Deliver(esl::EventType::CUSTOM, "sofia::register");
  // The first handler throws on both deliveries, yet the second handler runs each time and later
  // deliveries are not affected.
  EXPECT_EQ(heard, (Strings{"second", "second"}));
}

TEST_F(Dispatcher, LinkListenersLearnOnlyRealChangesAndChannelsEndWithTheLink) {
  // The listener gets the running state and whether it changed; a repeated STARTUP or SHUTDOWN
  // reports changed as false.
  events->on_link_state([this](bool running, bool changed) {
    heard.push_back(std::string(running ? "up" : "down") + (changed ? " changed" : ""));
  });
  Deliver(Channel(esl::EventType::CHANNEL_CREATE, "a"));
  EXPECT_EQ(events->freeswitch_channels().size(), 1u);
  for (auto type : {esl::EventType::STARTUP, esl::EventType::STARTUP, esl::EventType::SHUTDOWN,
                    esl::EventType::SHUTDOWN}) {
    Deliver(type);
  }
  EXPECT_EQ(heard, (Strings{"up changed", "up", "down changed", "down"}));
  EXPECT_FALSE(events->freeswitch_running());
  // SHUTDOWN also empties the channel table.
  EXPECT_TRUE(events->freeswitch_channels().empty());
}

TEST_F(Dispatcher, CallEventsKeepTheChannelsAndFeedTheMetricSink) {
  Deliver(Channel(esl::EventType::CHANNEL_CREATE, "a"));
  Deliver(Channel(esl::EventType::CHANNEL_STATE, "a"));
  Deliver(Channel(esl::EventType::CHANNEL_ANSWER, "a"));
  EXPECT_EQ(events->freeswitch_channels().size(), 1u);
  Deliver(Channel(esl::EventType::CHANNEL_DESTROY, "a"));
  EXPECT_TRUE(events->freeswitch_channels().empty());
  // CHANNEL_STATE updates the channel without a metric; only create, answer and destroy reach the
  // sink.
  EXPECT_EQ(metrics, (Strings{"chan-create", "chan-answer", "chan-destroy"}));
}

TEST_F(Dispatcher, NothingIsDispatchedOnceTheLinkStopped) {
  events->on_custom("sofia::register",
                    [this](const esl::Event&, const std::string&) { heard.push_back("register"); });
  events->post(esl::Event::Create(esl::EventType::CUSTOM, "sofia::register"));
  // The link is stopped after the post but before the queued work runs, so that work must dispatch
  // nothing.
  link->stop();
  while (!queue.empty()) {
    auto work = std::move(queue.front());
    queue.pop_front();
    work();
  }
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace eventlink_test
