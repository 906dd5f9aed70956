/*
 * Checks the ESL wire parser against captured server replies and events, and against hand-written
 * edge cases. Parse feeds the chunks to one MessageParser, drains Next() after each Feed, and
 * stops at the first Error, keeping LastError(). ExpectedOf reads each capture's Content-Type and
 * body straight from its raw bytes so that ExpectMessages can compare them with the parsed
 * messages. The tests split the same stream at every byte, byte by byte and in random sizes,
 * mutate it to bound what the parser buffers, and cover line endings, Content-Length values,
 * header errors, Idle() and Commands mode.
 */
#include "esl/MessageParser.h"

#include "esl/Event.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/EslTestSupport.h"

namespace {

using esl::Message;
using esl::MessageParser;
using Result = MessageParser::Result;

// Messages keep their arrival order; error and reason are set only when Next() answered Error.
struct Parsed {
  std::vector<Message> messages;
  bool error = false;
  MessageParser::Error reason = MessageParser::Error::None;
};

// One parser lives across all chunks, so a message split over chunks has to be joined by the
// parser's own state. Each Feed is drained until NeedMore, which moves on to the next chunk, or
// Error.
Parsed Parse(const std::vector<std::string>& chunks,
             MessageParser::Mode mode = MessageParser::Mode::Messages) {
  MessageParser parser(mode);
  Parsed parsed;
  for (const auto& chunk : chunks) {
    parser.Feed(chunk);
    Message message;
    Result result;
    while ((result = parser.Next(&message)) == Result::Message) parsed.messages.push_back(message);
    if (result == Result::Error) {
      parsed.error = true;
      parsed.reason = parser.LastError();
      // Later chunks are not fed, since an error stays in force until Reset (see
      // MalformedHeadersAreErrorsUntilReset).
      break;
    }
  }
  return parsed;
}

// Server-to-client halves of the recorded exchanges, one message per file.
const std::vector<std::string> kReplies = {
    "esl/exchanges/01-greeting-auth-request.s2c.raw", "esl/exchanges/02-auth-ok.s2c.raw",
    "esl/exchanges/03-subscribe-json-list.s2c.raw",   "esl/exchanges/08-subscribe-unknown-only.s2c.raw",
    "esl/exchanges/13-api-version.s2c.raw",           "esl/exchanges/15-api-hostname.s2c.raw",
    "esl/exchanges/18-api-unknown.s2c.raw",           "esl/exchanges/20-bgapi-status.s2c.raw",
    "esl/exchanges/25-sendevent-SEND_INFO.s2c.raw",   "esl/exchanges/31-api-xml_flush_cache-bare.s2c.raw",
};

const std::vector<std::string> kEvents = {
    "esl/events/0002-STARTUP.raw",
    "esl/events/0011-BACKGROUND_JOB.raw",
    "esl/events/0014-CUSTOM-sofia__register.raw",
    "esl/events/0019-CHANNEL_STATE.raw",
    "esl/events/0021-CHANNEL_CREATE.raw",
    "esl/events/0031-CHANNEL_CREATE.raw",
    "esl/events/0037-CHANNEL_ANSWER.raw",
    "esl/events/0045-CUSTOM-sofia__gateway_state.raw",
    "esl/events/0046-RECV_INFO.raw",
    "esl/events/0049-CHANNEL_HANGUP.raw",
    "esl/events/0056-CHANNEL_DESTROY.raw",
    "esl/events/0086-CUSTOM-sofia__profile_start.raw",
    "esl/events/9002-SHUTDOWN.raw",
};

// What each capture must parse into, taken from the capture itself.
struct Expected {
  std::string content_type;
  std::string body;
};

// Takes each capture as one message: the type is the text after the first "Content-Type: " up to
// its newline, and the body is everything after the first blank line. The 14 is the length of
// "Content-Type: ". Example: "Content-Type: api/response\nContent-Length: 3\n\nabc" gives type
// "api/response" and body "abc".
std::vector<Expected> ExpectedOf(const std::vector<std::string>& files) {
  std::vector<Expected> expected;
  for (const auto& file : files) {
    const std::string capture = esltest::ReadData(file);
    const size_t end = capture.find("\n\n");
    const size_t type = capture.find("Content-Type: ");
    expected.push_back(
        {capture.substr(type + 14, capture.find('\n', type) - type - 14), capture.substr(end + 2)});
  }
  return expected;
}

// ASSERT on the count comes before the loop, so a short message list is never indexed past its
// end; how names the chunking in every failure.
void ExpectMessages(const Parsed& parsed, const std::vector<Expected>& expected, const std::string& how) {
  ASSERT_FALSE(parsed.error) << how;
  ASSERT_EQ(parsed.messages.size(), expected.size()) << how;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parsed.messages[i].HeaderOr("Content-Type"), expected[i].content_type)
        << how << ", message " << i;
    EXPECT_EQ(parsed.messages[i].body, expected[i].body) << how << ", message " << i;
  }
}

// Files are joined with nothing between them, as they would arrive on one socket.
std::string Concat(const std::vector<std::string>& files) {
  std::string stream;
  for (const auto& file : files) stream += esltest::ReadData(file);
  return stream;
}

// Replies and two events back to back, cut in two at every byte: each cut
// lands once inside a header line, a blank line, a Content-Length value and
// a body, and between messages.
TEST(MessageParser, CapturedStreamCutAtEveryPosition) {
  std::vector<std::string> files = kReplies;
  files.push_back("esl/events/0002-STARTUP.raw");
  files.push_back("esl/events/0046-RECV_INFO.raw");
  const std::string stream = Concat(files);
  const std::vector<Expected> expected = ExpectedOf(files);
  // The cut runs up to and including size, so both an empty first chunk and an empty second chunk
  // are fed.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ExpectMessages(Parse({stream.substr(0, cut), stream.substr(cut)}), expected,
                   "cut at " + std::to_string(cut));
    // A failed ASSERT returns only from ExpectMessages, so this check ends the loop at the first
    // failing cut instead of repeating the failure for every later byte.
    if (HasFatalFailure()) return;
  }
}

TEST(MessageParser, CapturedStreamInAnyChunking) {
  std::vector<std::string> files = kReplies;
  files.insert(files.end(), kEvents.begin(), kEvents.end());
  const std::string stream = Concat(files);
  const std::vector<Expected> expected = ExpectedOf(files);

  ExpectMessages(Parse({stream}), expected, "one read");

  std::vector<std::string> bytes;
  // Every byte becomes its own chunk, so each header line, separator and body is assembled one
  // byte at a time.
  for (char c : stream) bytes.emplace_back(1, c);
  ExpectMessages(Parse(bytes), expected, "byte by byte");

  // Fixed seeds keep the chunking the same on every run; substr clamps the last chunk to whatever
  // remains.
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::string> chunks;
    for (size_t pos = 0; pos < stream.size();) {
      const size_t size = std::uniform_int_distribution<size_t>(1, 3000)(random);
      chunks.push_back(stream.substr(pos, size));
      pos += size;
    }
    ExpectMessages(Parse(chunks), expected, "random chunks, seed " + std::to_string(seed));
  }
}

// Captures with random bytes flipped, dropped and repeated: the parser and
// the decoders answer or refuse, never crash, and hold no more than one
// header block, one body and one read.
TEST(MessageParser, MutatedCapturesNeverCrashOrOvergrow) {
  std::vector<std::string> files = kReplies;
  files.insert(files.end(), kEvents.begin(), kEvents.end());
  const std::string stream = Concat(files);
  // Default limits, the same ones the parser constructed below uses.
  const MessageParser::Limits limits;
  std::mt19937 random(7);
  // Seed 7 and 300 rounds make the mutations reproducible.
  for (int round = 0; round < 300; ++round) {
    std::string input = stream;
    const int edits = std::uniform_int_distribution<int>(1, 20)(random);
    // The empty() guard matters: with an empty input, size() - 1 wraps and the position range
    // would be invalid.
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const size_t at = std::uniform_int_distribution<size_t>(0, input.size() - 1)(random);
      switch (random() % 3) {
        case 0:
          // Overwrites one byte with a random value.
          input[at] = static_cast<char>(random());
          break;
        case 1:
          // Drops up to 63 bytes; erase clamps at the end of the string.
          input.erase(at, random() % 64);
          break;
        default:
          // Repeats up to 63 bytes in place by inserting a copy of the bytes that start at the
          // same position.
          input.insert(at, input.substr(at, random() % 64));
      }
    }
    MessageParser parser;
    Message message;
    for (size_t pos = 0; pos < input.size();) {
      const size_t size = std::uniform_int_distribution<size_t>(1, 4096)(random);
      parser.Feed(input.substr(pos, size));
      pos += size;
      Result result;
      while ((result = parser.Next(&message)) == Result::Message) {
        // Only that the decoders return matters; their results are discarded.
        esl::Event::FromJson(message.body);
        esl::Event::FromPlain(message.body);
      }
      // The bound is one full header block, one full body and one read of at most 4096 bytes.
      ASSERT_LE(parser.Buffered(), limits.max_header_bytes + limits.max_body_bytes + 4096);
      if (result == Result::Error) break;
    }
  }
}

TEST(MessageParser, CrLfAndLfLinesAndSpacing) {
  // Leading blank lines come before the first header, CRLF and LF are mixed, and the spacing
  // around values varies. The expectations below show that the blank lines are skipped, the value
  // spaces are trimmed and header lookup ignores case.
  const Parsed parsed =
      Parse({"\r\n\nContent-Type: api/response\r\nContent-Length:3\r\n\r\nabc"
             "Content-Type:   command/reply  \nReply-Text: +OK accepted\r\n\n"});
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.messages.size(), 2u);
  EXPECT_EQ(parsed.messages[0].HeaderOr("content-type"), "api/response");
  EXPECT_EQ(parsed.messages[0].body, "abc");
  EXPECT_EQ(parsed.messages[1].HeaderOr("Content-Type"), "command/reply");
  EXPECT_EQ(parsed.messages[1].HeaderOr("Reply-Text"), "+OK accepted");
  // Values stay as received: a command/reply is not URL-encoded.
  EXPECT_EQ(Parse({"Reply-Text: +OK a%20b\n\n"}).messages.at(0).HeaderOr("Reply-Text"), "+OK a%20b");
}

TEST(MessageParser, ContentLengthCases) {
  // The body cap sets the "exactly the cap" and "above the cap" cases.
  const size_t cap = MessageParser::Limits().max_body_bytes;
  struct Case {
    const char* name;
    std::string value;
    Result result;  // of the first Next() after the block and "abc"
    MessageParser::Error error;
    std::string body;
  };
  // Only plain decimal digits with blanks around them are accepted. A value at the cap is accepted
  // and waits for its body. One above the cap, or too many digits for any integer, is BodyTooLarge
  // rather than BadContentLength.
  const Case cases[] = {
      {"zero", "0", Result::Message, MessageParser::Error::None, ""},
      {"padded", "  3 ", Result::Message, MessageParser::Error::None, "abc"},
      {"leading zeros", "003", Result::Message, MessageParser::Error::None, "abc"},
      {"more than sent", "4", Result::NeedMore, MessageParser::Error::None, ""},
      {"exactly the cap", std::to_string(cap), Result::NeedMore, MessageParser::Error::None, ""},
      {"empty", "", Result::Error, MessageParser::Error::BadContentLength, ""},
      {"letters", "abc", Result::Error, MessageParser::Error::BadContentLength, ""},
      {"negative", "-1", Result::Error, MessageParser::Error::BadContentLength, ""},
      {"plus sign", "+3", Result::Error, MessageParser::Error::BadContentLength, ""},
      {"hex", "0x3", Result::Error, MessageParser::Error::BadContentLength, ""},
      {"trailing junk", "3x", Result::Error, MessageParser::Error::BadContentLength, ""},
      {"inner blank", "1 2", Result::Error, MessageParser::Error::BadContentLength, ""},
      {"above the cap", std::to_string(cap + 1), Result::Error, MessageParser::Error::BodyTooLarge, ""},
      {"overflowing", "184467440737095516160000", Result::Error, MessageParser::Error::BodyTooLarge, ""},
  };
  for (const auto& c : cases) {
    MessageParser parser;
    // Each case gets a fresh parser and a header block followed by the three bytes "abc".
    parser.Feed("Content-Type: text/event-json\nContent-Length: " + c.value + "\n\nabc");
    Message message;
    EXPECT_EQ(parser.Next(&message), c.result) << c.name;
    EXPECT_EQ(parser.LastError(), c.error) << c.name;
    // The body is compared only when a message is expected; for "zero" it is empty and "abc" stays
    // buffered as the start of the next message.
    if (c.result == Result::Message) {
      EXPECT_EQ(message.body, c.body) << c.name;
    }
    // Nothing is reserved for a promised body: only what arrived is held.
    EXPECT_LE(parser.Buffered(), 3u) << c.name;
  }
}

TEST(MessageParser, MissingContentLengthMeansNoBody) {
  // With no Content-Length, the blank line ends the message and the bytes after it start the next
  // one.
  const Parsed parsed =
      Parse({"Content-Type: command/reply\nReply-Text: +OK\n\nContent-Type: auth/request\n\n"});
  ASSERT_EQ(parsed.messages.size(), 2u);
  EXPECT_EQ(parsed.messages[0].body, "");
  EXPECT_EQ(parsed.messages[1].HeaderOr("Content-Type"), "auth/request");
}

TEST(MessageParser, MalformedHeadersAreErrorsUntilReset) {
  struct Case {
    const char* name;
    std::string bytes;
    MessageParser::Error error;
  };
  // The first two cases are lines the parser refuses. The last two never end a line or never end
  // the block: 70 KiB without a newline, and 7000 valid lines of 12 bytes (84000 bytes) without a
  // blank line.
  const Case cases[] = {
      {"line without colon", "Content-Type: command/reply\nnonsense\n\n",
       MessageParser::Error::BadHeaderLine},
      {"empty name", ": value\n\n", MessageParser::Error::BadHeaderLine},
      {"endless line", std::string(70 * 1024, 'x'), MessageParser::Error::HeaderTooLarge},
      {"endless block",
       [] {
         std::string lines;
         for (int i = 0; i < 7000; ++i) lines += "Name: value\n";
         return lines;
       }(),
       MessageParser::Error::HeaderTooLarge},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse({c.bytes});
    EXPECT_TRUE(parsed.error) << c.name;
    EXPECT_EQ(parsed.reason, c.error) << c.name;
  }

  // An error stays in force: well-formed input fed after it still yields Error until Reset() is
  // called.
  MessageParser parser;
  Message message;
  parser.Feed("bad line\n\n");
  EXPECT_EQ(parser.Next(&message), Result::Error);
  parser.Feed("Content-Type: auth/request\n\n");
  EXPECT_EQ(parser.Next(&message), Result::Error) << "an error sticks until Reset";
  parser.Reset();
  parser.Feed("Content-Type: auth/request\n\n");
  EXPECT_EQ(parser.Next(&message), Result::Message);
}

// Idle() is true only with no message partly received: before any bytes and after a complete
// message, but not while a promised body is short.
TEST(MessageParser, IdleOnlyBetweenMessages) {
  MessageParser parser;
  Message message;
  EXPECT_TRUE(parser.Idle());
  // Five body bytes are promised and only two arrive.
  parser.Feed("Content-Length: 5\n\nab");
  EXPECT_EQ(parser.Next(&message), Result::NeedMore);
  EXPECT_FALSE(parser.Idle()) << "a peer closing now closes mid-message";
  parser.Feed("cde");
  EXPECT_EQ(parser.Next(&message), Result::Message);
  EXPECT_TRUE(parser.Idle());
}

TEST(MessageParser, ClientCommandsFromCaptures) {
  const std::string sendevent = esltest::ReadData("esl/exchanges/25-sendevent-SEND_INFO.c2s.raw");
  const std::string api = esltest::ReadData("esl/exchanges/13-api-version.c2s.raw");
  // In Commands mode the first line of each message is the command, and the header lines that
  // follow are kept as a list.
  const Parsed parsed = Parse({sendevent + api}, MessageParser::Mode::Commands);
  ASSERT_FALSE(parsed.error);
  ASSERT_EQ(parsed.messages.size(), 2u);
  const Message& info = parsed.messages[0];
  EXPECT_EQ(info.command, "sendevent SEND_INFO");
  // Compared as an ordered list: the names keep the case they were sent in, and Content-Length
  // stays among the headers while also giving the 14-byte body.
  const esl::HeaderList expected = {{"profile", "internal"},
                                    {"content-type", "text/plain"},
                                    {"to-uri", "sip:1002@127.0.0.1:5070"},
                                    {"from-uri", "sip:1001@127.0.0.1"},
                                    {"Content-Length", "14"}};
  EXPECT_EQ(info.headers, expected);
  EXPECT_EQ(info.body, "hello from esl");
  EXPECT_EQ(parsed.messages[1].command, "api version");
  EXPECT_TRUE(parsed.messages[1].headers.empty());
}

}  // namespace
