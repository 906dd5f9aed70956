// The event-socket stream as FreeSWITCH (or a client) sends it. The first
// byte picks the mode, small or default limits and how the rest is cut into
// reads. Framing must not depend on how the bytes arrive: the stream fed
// whole and fed in pieces gives the same messages and the same end. Every
// body is also read as a plain and as a JSON event.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "esl/Event.h"
#include "esl/MessageParser.h"

namespace {

using esl::Message;
using esl::MessageParser;

struct Outcome {
  std::vector<Message> messages;
  MessageParser::Result end = MessageParser::Result::NeedMore;
  MessageParser::Error error = MessageParser::Error::None;
};

// Takes every whole message; true when the parser wants more bytes.
bool Drain(MessageParser& parser, Outcome& outcome) {
  for (;;) {
    Message message;
    const MessageParser::Result result = parser.Next(&message);
    if (result == MessageParser::Result::Message) {
      outcome.messages.push_back(std::move(message));
      continue;
    }
    outcome.end = result;
    outcome.error = parser.LastError();
    return result == MessageParser::Result::NeedMore;
  }
}

// |stream| fed in reads whose sizes follow |pattern| (0: all at once).
Outcome Parse(MessageParser::Mode mode, const MessageParser::Limits& limits, const std::string& stream,
              unsigned pattern) {
  MessageParser parser(mode, limits);
  Outcome outcome;
  std::uint32_t state = pattern * 2654435761u + 1;
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t size = stream.size() - at;
    if (pattern != 0) {
      state = state * 1103515245u + 12345u;
      size = std::min<std::size_t>(size, 1 + (state >> 16) % (pattern * 8));
    }
    parser.Feed(stream.data() + at, size);
    at += size;
    if (!Drain(parser, outcome)) return outcome;
  }
  Drain(parser, outcome);
  return outcome;
}

std::string Describe(const Outcome& outcome) {
  std::string text = std::to_string(outcome.messages.size()) + " messages, end " +
                     std::to_string(static_cast<int>(outcome.end)) + " error " +
                     MessageParser::ErrorText(outcome.error);
  return text;
}

bool Same(const Message& a, const Message& b) {
  return a.command == b.command && a.headers == b.headers && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned control = data[0];
  const std::string stream = fuzzing::Text(data + 1, size - 1);
  const auto mode = (control & 1) ? MessageParser::Mode::Commands : MessageParser::Mode::Messages;
  MessageParser::Limits limits;
  if (control & 2) {
    limits.max_header_bytes = 64 + (control >> 2) * 8;
    limits.max_body_bytes = 256;
  }

  const Outcome whole = Parse(mode, limits, stream, 0);
  const Outcome pieces = Parse(mode, limits, stream, 1 + (control >> 4));
  bool same = whole.end == pieces.end && whole.error == pieces.error &&
              whole.messages.size() == pieces.messages.size();
  for (std::size_t i = 0; same && i < whole.messages.size(); ++i)
    same = Same(whole.messages[i], pieces.messages[i]);
  if (!same)
    fuzzing::Fail("framing depends on the reads: whole " + Describe(whole) + ", in pieces " +
                  Describe(pieces));

  for (const Message& message : whole.messages) {
    if (message.body.size() > limits.max_body_bytes) fuzzing::Fail("a body over the limit");
    if (!message.body.empty()) {
      (void)esl::Event::FromPlain(message.body);
      (void)esl::Event::FromJson(message.body);
    }
  }
  return 0;
}
