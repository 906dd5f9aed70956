#pragma once
// Helpers of the event link tests: the captured FreeSWITCH events, messages
// shaped as the link hands them to the agent, a log recorder that the link's
// worker may write to, a statsd sink and bounded waits.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include "esl/Event.h"
#include "esl/HeaderList.h"

namespace eventlink_test {

// Waits (real time, bounded) until |done| holds.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A captured event, e.g. "0021-CHANNEL_CREATE.raw": the whole message, or
// only its JSON.
std::string SampleMessage(const std::string& file);
std::string SampleJson(const std::string& file);

// An event's JSON as FreeSWITCH writes it ("_body" for a body).
std::string Json(const esl::HeaderList& headers, const std::string& body = "");
// A "text/event-json" message as the link receives it from the socket.
std::unique_ptr<esl::Event> JsonMessage(const std::string& json);

// Records what the agent's logger writes, from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines that contain |text|.
  int Count(const std::string& text) const;
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  // Lines at warn level and above.
  std::vector<std::string> Warnings() const;

 private:
  class Recorder;
  log4cplus::Logger logger_;
  log4cplus::SharedAppenderPtr appender_;
  int old_level_;
};

// A UDP socket on 127.0.0.1 standing in for the statsd daemon, on a free
// port or on |port|.
class StatsdSink {
 public:
  explicit StatsdSink(int port = 0);
  ~StatsdSink();
  StatsdSink(const StatsdSink&) = delete;
  StatsdSink& operator=(const StatsdSink&) = delete;

  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // The datagrams received so far, oldest first; they are consumed.
  std::vector<std::string> Take();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A TCP port on 127.0.0.1 where nothing listens.
int ClosedPort();
// A UDP port on 127.0.0.1 that nothing has bound.
int ClosedUdpPort();

}  // namespace eventlink_test
